#!/usr/bin/env python3
"""gpsd's cgps, in a terminal (tmux), pointed at one device of a service of
two (HOST:PORT:DEVICE, as gpsd's clients name one): each shows its own
receiver's place (Amsterdam on one, California on the other, by their grid
squares) and its raw pane holds that device's reports alone.

    cgps_each_device.py NQX_VDD
"""
import os
import pty
import subprocess
import sys
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import serve_testing  # noqa: E402
from report_testing import check, connectable, free_port, outcome, wait_until  # noqa: E402

DATA = os.path.join(HERE, "..", "data", "real")
RECEIVERS = [("signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea", "JO22"),  # Amsterdam
             ("ublox9-neom9n_gn-four-constellation-gsv.nmea", "CM88")]  # California


def main():
    program = sys.argv[1]
    terminals = []
    for log, _ in RECEIVERS:
        master, slave = pty.openpty()
        tty.setraw(slave)
        terminals.append((master, slave, os.ttyname(slave), open(os.path.join(DATA, log), "rb").readlines()))
    port = free_port()
    args = [program, "serve", "live", "--listen", "127.0.0.1:%d" % port]
    for t in terminals:
        args += ["--source", t[2] + " --baud 9600"]
    service = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    playing = True

    def play():
        i = 0
        while playing:
            for master, _, _, lines in terminals:
                os.write(master, lines[i % len(lines)])
            i += 1
            time.sleep(0.02)
    sessions = []
    try:
        check(wait_until(lambda: connectable(port) or service.poll() is not None, 60), "the service listens")
        threading.Thread(target=play, daemon=True).start()
        for n, t in enumerate(terminals):
            name = "nqx-cgps-%d-%d" % (os.getpid(), n)
            subprocess.run(["tmux", "new-session", "-d", "-s", name, "-x", "100", "-y", "30",
                            "cgps 127.0.0.1:%d:%s; sleep 60" % (port, t[2])], check=True)
            sessions.append(name)

        def pane(name):
            return subprocess.run(["tmux", "capture-pane", "-p", "-J", "-t", name], capture_output=True,
                                  text=True).stdout
        for n, (name, t) in enumerate(zip(sessions, terminals)):
            square = RECEIVERS[n][1]
            other = terminals[1 - n][2]
            check(wait_until(lambda: square in pane(name) and ('"device":"%s"' % t[2]) in pane(name), 60),
                  "cgps on %s shows its receiver's place (grid %s)" % (t[2], square))
            text = pane(name)
            check(('"device":"%s"' % other) not in text and RECEIVERS[1 - n][1] not in text,
                  "and nothing of %s" % other)
    finally:
        playing = False
        for name in sessions:
            subprocess.run(["tmux", "kill-session", "-t", name], capture_output=True)
        serve_testing.end(service)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
