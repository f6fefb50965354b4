#!/usr/bin/env python3
"""Another gpsd as a source: gpsd://HOST:PORT/DEVICE reads its sentences
through the same path as a port's. Upstream is Debian's gpsd 3.22 reading a
receiver on a pseudo-terminal (in an IPC namespace of its own, so that it
leaves the machine's shared-memory units alone), and our own serve replaying
a log; what the service reading gpsd:// gives must equal what a service
reading the same bytes on a port gives.

    gpsd_source.py NQX_VDD
"""
import os
import pty
import shutil
import signal
import subprocess
import sys
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from report_testing import check, connectable, free_port, outcome, wait_until  # noqa: E402
import serve_testing  # noqa: E402

LOG = os.path.join(HERE, "..", "data", "real", "sirf2-haicom305n_gp-walk.nmea")


class Watcher(serve_testing.Watcher):
    def tpvs(self):
        return [{k: v for k, v in r.items() if k != "device"} for r in self.of("TPV")]


def start(args):
    port = free_port()
    process = subprocess.Popen(args + ["--listen", "127.0.0.1:%d" % port], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    lines = []
    threading.Thread(target=lambda: lines.extend(process.stderr), daemon=True).start()
    check(wait_until(lambda: connectable(port) or process.poll() is not None, 60) and process.poll() is None,
          "%s listens" % " ".join(args[:3]))
    return process, port, lines


def stop(*processes):
    for p in processes:
        serve_testing.end(p)


def settled(watchers, least):
    """The TPV counts of every watcher equal and holding a moment."""
    def equal():
        counts = [len(w.tpvs()) for w in watchers]
        return counts[0] >= least and len(set(counts)) == 1
    wait_until(equal, 60)
    count = len(watchers[0].tpvs())
    wait_until(lambda: len(watchers[0].tpvs()) != count, 1)
    return wait_until(equal, 10)


def main():
    program = sys.argv[1]
    with open(LOG, "rb") as f:
        lines = f.readlines()

    # Our own serve upstream: the replay starts when the downstream watches.
    upstream, up_port, _ = start([program, "serve", "replay", LOG, "--interval", "5"])
    downstream, down_port, down_err = start([program, "serve", "live", "--port", "gpsd://127.0.0.1:%d" % up_port])
    reference = Watcher(up_port)
    through = Watcher(down_port)
    check(settled([reference, through], 20), "the gpsd:// source gives every epoch (%d and %d TPV)" %
          (len(through.tpvs()), len(reference.tpvs())))
    check(through.tpvs() == reference.tpvs(), "each TPV as the upstream serve's own")
    check(any("connected to gpsd://" in l for l in down_err), "stderr says it connected")
    # The upstream gone: said, and connected to again once it is back.
    stop(upstream)
    check(wait_until(lambda: any("trying again" in l for l in down_err), 30), "a gpsd that goes is said and retried")
    stop(downstream)

    # Debian's gpsd upstream, reading a receiver on a terminal; a service on
    # a terminal of its own gets the same bytes beside it.
    gpsd_port = free_port()
    master, slave = pty.openpty()
    tty.setraw(slave)
    device = os.ttyname(slave)
    alone_master, alone_slave = pty.openpty()
    tty.setraw(alone_slave)
    gpsd = subprocess.Popen(["unshare", "--ipc", "gpsd", "-N", "-n", "-b", "-S", str(gpsd_port), device],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    alone, alone_port, _ = start([program, "serve", "live", "--port", os.ttyname(alone_slave), "--baud", "9600"])
    try:
        check(wait_until(lambda: connectable(gpsd_port) or gpsd.poll() is not None, 60) and gpsd.poll() is None,
              "gpsd listens")
        downstream, down_port, down_err = start(
            [program, "serve", "live", "--port", "gpsd://127.0.0.1:%d%s" % (gpsd_port, device)])
        through, beside = Watcher(down_port), Watcher(alone_port)
        check(wait_until(lambda: any("connected to gpsd://" in l for l in down_err), 30), "connected to gpsd")
        for line in lines:
            os.write(master, line)
            os.write(alone_master, line)
            time.sleep(0.01)
        # gpsd passes a receiver's sentences on only once it has found its
        # speed and kind (the first seconds it keeps): compared from the
        # third epoch it passed on, the first being cut and the second
        # without the one before it that climb is reckoned from.
        wait_until(lambda: len(through.tpvs()) > 20, 60)
        settled([beside], 20)
        mine = beside.tpvs()
        wait_until(lambda: through.tpvs() and through.tpvs()[-1] == mine[-1], 30)
        theirs = through.tpvs()
        first = next((i for i, t in enumerate(mine) if len(theirs) > 2 and t == theirs[2]), None)
        check(len(theirs) > 20 and first is not None and mine[first:] == theirs[2:],
              "each TPV through gpsd as read on the port (%d of %d, from epoch %s)" % (len(theirs), len(mine), first))
    finally:
        stop(downstream, alone)
        gpsd.send_signal(signal.SIGTERM)
        gpsd.wait(20)
    return outcome()


if __name__ == "__main__":
    if shutil.which("gpsd") is None:
        print("gpsd is not installed (scripts/setup.sh installs it)")
        sys.exit(1)
    sys.exit(main())
