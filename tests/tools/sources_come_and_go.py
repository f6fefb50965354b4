#!/usr/bin/env python3
"""Receivers that come and go while one service runs: every device of a
pattern is served as its link appears (as udev makes /dev/gps*) and told gone
as it disappears, while the client watching stays connected and the other
receiver goes on, and what feeds a clock stays with one of them; gpsd's own gpsdctl adds and removes a source through the
control socket.

    sources_come_and_go.py NQX_VDD
"""
import json
import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import serve_testing  # noqa: E402
from report_testing import check, free_port, outcome, wait_until  # noqa: E402

LOG = os.path.join(HERE, "..", "data", "real", "telit-he910_gp-static-1hz.nmea")


class Receiver:
    """A pseudo-terminal playing a log (or other lines) again and again while it runs."""

    def __init__(self, lines=None):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.slave = slave
        self.path = os.ttyname(slave)
        self.running = True
        with open(LOG, "rb") as f:
            self.lines = lines or f.readlines()
        self.written = []
        threading.Thread(target=self._play, daemon=True).start()

    def _play(self):
        os.set_blocking(self.master, False)
        at = 0
        while self.running:
            try:
                os.write(self.master, self.lines[at % len(self.lines)])
            except (BlockingIOError, OSError):
                pass
            # What the service writes back (a modem would answer it).
            try:
                self.written.append(os.read(self.master, 4096))
            except (BlockingIOError, OSError):
                pass
            at += 1
            time.sleep(0.003)


def main():
    program = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="nqx-come-go-")
    control = os.path.join(folder, "control.sock")
    port = free_port()
    first, second, added = Receiver(), Receiver(), Receiver()
    modem = Receiver([b"AT\r\n", b"OK\r\n", b"RING\r\n", b"NO CARRIER\r\n"])
    gps0, gps1, gps2 = (os.path.join(folder, "gps%d" % n) for n in range(3))
    os.symlink(first.path, gps0)
    service = subprocess.Popen([program, "serve", "live", "--listen", "127.0.0.1:%d" % port, "--source",
                                os.path.join(folder, "gps*") + " --baud 9600 --time-settle 10 --give-up 3", "--control", control],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    stderr = []
    threading.Thread(target=lambda: stderr.extend(service.stderr), daemon=True).start()
    reports, lock = [], threading.Lock()
    try:
        def connected():
            try:
                return socket.create_connection(("127.0.0.1", port), timeout=1)
            except OSError:
                return None
        check(wait_until(lambda: connected() is not None or service.poll() is not None, 60)
              and service.poll() is None, "the service listens")
        client = connected()
        client.sendall(b'?WATCH={"enable":true,"json":true};\n')

        def read():
            for line in client.makefile("r", errors="replace"):
                try:
                    with lock:
                        reports.append(json.loads(line))
                except ValueError:
                    pass
        threading.Thread(target=read, daemon=True).start()

        def tpvs(path):
            with lock:
                return sum(1 for r in reports if r.get("class") == "TPV" and r.get("device") == path)

        def told(path, activated_zero):
            with lock:
                return any(r.get("class") == "DEVICE" and r.get("path") == path and
                           (r.get("activated") == 0) == activated_zero for r in reports)

        check(wait_until(lambda: tpvs(gps0) > 3, 60), "the pattern's first device is served (%d TPV)" % tpvs(gps0))
        os.symlink(second.path, gps1)
        check(wait_until(lambda: tpvs(gps1) > 3, 60), "a device that comes while it runs is served too")
        check(wait_until(lambda: told(gps1, False), 10), "and told active in DEVICE")
        check(wait_until(lambda: any(gps1 + " is served without" in l and gps0 in l for l in stderr), 10),
              "what feeds a clock stays with the pattern's first device (%s)" % [l for l in stderr if "without" in l])
        # A device of the pattern that is no receiver: read, nothing written
        # to it, and left alone once nothing a receiver sends has come.
        os.symlink(modem.path, gps2)
        check(wait_until(lambda: any(gps2 + " in 3 s: left alone" in l for l in stderr), 30),
              "a modem on the pattern is left alone (%s)" % [l.strip() for l in stderr if "gps2" in l])
        check(not told(gps2, False) and tpvs(gps2) == 0, "and never told active")
        check(not any("gps2" in l and "its reader" in l for l in stderr), "nor started again")
        check(b"".join(modem.written) == b"", "nothing was written to it (%r)" % b"".join(modem.written)[:80])
        os.unlink(gps0)
        check(wait_until(lambda: told(gps0, True), 30), "a device that goes is told gone (activated 0)")
        before = tpvs(gps1)
        check(wait_until(lambda: tpvs(gps1) > before + 3, 30), "the other goes on, the client kept")
        gone_at = tpvs(gps0)

        env = dict(os.environ, GPSD_SOCKET=control)
        add = subprocess.run(["gpsdctl", "add", added.path], env=env, capture_output=True, text=True, timeout=30)
        check(add.returncode == 0, "gpsdctl add is taken (%s)" % add.stderr.strip())
        check(wait_until(lambda: tpvs(added.path) > 3, 60), "the source gpsdctl added is served")
        remove = subprocess.run(["gpsdctl", "remove", added.path], env=env, capture_output=True, text=True,
                                timeout=30)
        check(remove.returncode == 0, "gpsdctl remove is taken (%s)" % remove.stderr.strip())
        check(wait_until(lambda: told(added.path, True), 30), "the source removed is told gone")
        def request(line):
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(control)
                s.sendall(line.encode() + b"\r\n")
                return s.recv(64)
        check(request("-" + added.path).startswith(b"ERROR"), "removing what is not served is an ERROR")
        check(request("+/dev/null --baud 7").startswith(b"ERROR"), "a source with a wrong option is refused with ERROR")
        check(request("+" + gps1).startswith(b"ERROR"), "a port the pattern serves already is refused as a second source")
        check(wait_until(lambda: any("control:" in l and "--baud" in l for l in stderr), 10), "and stderr says why")
        check(tpvs(gps0) == gone_at, "nothing more comes from the device gone")
        check(service.poll() is None, "the service runs on")
    finally:
        for r in (first, second, added, modem):
            r.running = False
        serve_testing.end(service)
        shutil.rmtree(folder, ignore_errors=True)
    check(service.returncode == 0, "the service ends cleanly (%s)" % service.returncode)
    check(not os.path.exists(control), "and takes its control socket away")
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
