#!/usr/bin/env python3
"""Each source of a service keeps its own capture: two receivers in one
service, one of them with --capture FILE; FILE holds every line that
receiver sent (a real log, its comments among them) as sent, and nothing of
the other (whose log mixes binary frames in).

    service_capture.py NQX_VDD
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import serve_testing  # noqa: E402
from report_testing import check, connectable, free_port, outcome, wait_until  # noqa: E402

DATA = os.path.join(HERE, "..", "data", "real")
# The first captured (its comments among its lines), the second with binary frames beside.
LOGS = ["telit-he910_gp-static-1hz.nmea", "ublox8-gn803g_gn-ubx-garbage-mixed.nmea"]


def main():
    program = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="nqx-capture-")
    out = os.path.join(folder, "first.nmea")
    terminals = []
    for _ in LOGS:
        master, slave = pty.openpty()
        tty.setraw(slave)
        terminals.append((master, slave, os.ttyname(slave)))
    port = free_port()
    service = subprocess.Popen([program, "serve", "live", "--listen", "127.0.0.1:%d" % port,
                                "--source", "%s --baud 9600 --capture %s" % (terminals[0][2], out),
                                "--source", terminals[1][2] + " --baud 9600"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        check(wait_until(lambda: connectable(port) or service.poll() is not None, 60), "the service listens")
        watcher = serve_testing.Watcher(port)
        check(wait_until(lambda: os.path.exists(out), 30), "the capture is made as the source starts")
        logs = [open(os.path.join(DATA, log), "rb").read() for log in LOGS]
        # In pieces, as a port's bytes come.
        for at in range(0, max(len(b) for b in logs), 256):
            for (master, _, _), data in zip(terminals, logs):
                os.write(master, data[at:at + 256])
            time.sleep(0.002)
        sent = logs[0]
        check(wait_until(lambda: len(open(out, "rb").read()) >= len(sent) * 0.95, 30) and
              len(watcher.of("TPV", terminals[1][2])) > 5, "both sources read")
    finally:
        serve_testing.end(service)
    got = open(out, "rb").read()
    shutil.rmtree(folder, ignore_errors=True)
    # Lines end as the driver's capture ends them (CR LF).
    normal = sent.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    check(got == normal, "the capture holds every line and frame of its receiver as sent (%d of %d bytes)" %
          (len(got), len(normal)))
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
