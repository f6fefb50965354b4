#!/usr/bin/env python3
"""The best-of device follows the receiver with a fix and fails over: a
receiver that loses its fix mid-log (a real one) is left for the other, which
is kept while it holds its fix, and when that one falls silent the first is
followed again. The best device's reports are the followed receiver's, and
each switch reaches the clients in DEVICE's subtype and stderr.

    best_of.py NQX_VDD
"""
import json
import os
import pty
import socket
import subprocess
import sys
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import serve_testing  # noqa: E402
from report_testing import check, free_port, outcome, wait_until  # noqa: E402

DATA = os.path.join(HERE, "..", "data")
LOSES_FIX = os.path.join(DATA, "quectel-ec21_gp-fix-loss.nmea")  # 18 fixes, 8 without, 16 again


class Receiver:
    def __init__(self, log):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.slave, self.path = slave, os.ttyname(slave)
        with open(log, "rb") as f:
            self.lines = f.readlines()
        self.playing = False

    def play(self, loop=False):
        self.playing = True

        def run():
            at = 0
            while self.playing and (loop or at < len(self.lines)):
                os.write(self.master, self.lines[at % len(self.lines)])
                at += 1
                time.sleep(0.01)
        threading.Thread(target=run, daemon=True).start()


def main():
    program = sys.argv[1]
    # The second is the same receiver after its fix came back, played
    # again and again: a fix of the same kind all along.
    first, second = Receiver(LOSES_FIX), Receiver(LOSES_FIX)
    last_lost = max(i for i, l in enumerate(first.lines) if b"GGA," in l and l.split(b",")[6] == b"0")
    second.lines = first.lines[last_lost + 1:]
    port = free_port()
    service = subprocess.Popen([program, "serve", "live", "--listen", "127.0.0.1:%d" % port, "--best", "best",
                                "--source", first.path + " --baud 9600", "--source", second.path + " --baud 9600"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    stderr, reports, lock = [], [], threading.Lock()
    threading.Thread(target=lambda: stderr.extend(service.stderr), daemon=True).start()
    try:
        client = None

        def connect():
            nonlocal client
            try:
                client = socket.create_connection(("127.0.0.1", port), timeout=1)
                return True
            except OSError:
                return service.poll() is not None
        check(wait_until(connect, 60) and service.poll() is None, "the service listens")
        client.settimeout(None)
        client.sendall(b'?WATCH={"enable":true,"json":true};\n')

        def read():
            for line in client.makefile("r", errors="replace"):
                with lock:
                    reports.append(json.loads(line))
        threading.Thread(target=read, daemon=True).start()

        def of(device, kind="TPV"):
            with lock:
                return [r for r in reports if r.get("class") == kind and r.get("device") == device]

        def subtypes():
            with lock:
                return [r.get("subtype") for r in reports if r.get("class") == "DEVICE" and r.get("path") == "best"]

        def paths_listed():
            with lock:
                lists = [r for r in reports if r.get("class") == "DEVICES"]
            return [d["path"] for d in lists[-1]["devices"]] if lists else []

        check(wait_until(lambda: client.sendall(b"?DEVICES;\n") or len(paths_listed()) == 3, 60),
              "DEVICES lists both receivers and the best device (%s)" % paths_listed())
        first.play()
        check(wait_until(lambda: "best of: " + first.path in subtypes(), 30), "the first receiver with a fix is followed")
        # A few of its epochs before the second begins.
        check(wait_until(lambda: len(of(first.path)) >= 5, 30), "the first receiver is served")
        second.play(loop=True)
        check(wait_until(lambda: "best of: " + second.path in subtypes(), 60),
              "when it loses its fix the other is followed (%s)" % subtypes())
        check(wait_until(lambda: any(("best follows %s: %s lost its fix" % (second.path, first.path)) in l
                                     for l in stderr), 10),
              "stderr says why it switched (%s)" % [l.strip() for l in stderr if "follows" in l])
        # Its fix back, the first is not followed again while the second holds its own.
        def fix_regained():
            modes = [r.get("mode", 0) for r in of(first.path)]
            lost = max((i for i, m in enumerate(modes) if m < 2), default=None)
            return lost is not None and sum(1 for m in modes[lost:] if m >= 2) >= 3
        check(wait_until(fix_regained, 60), "the first regains its fix")
        check(subtypes()[-1] == "best of: " + second.path, "a fix regained takes nothing from the one followed")
        # Every best report is the followed receiver's own.
        def plain(r):
            return json.dumps({k: v for k, v in r.items() if k != "device"}, sort_keys=True)
        own = {d: {plain(r) for r in of(d)} for d in (first.path, second.path)}
        best = of("best")
        mismatched = [b for b in best if plain(b) not in own[first.path] | own[second.path]]
        check(len(best) > 20 and not mismatched,
              "each best TPV is a receiver's own (%d, %d apart: %s / %s)" %
              (len(best), len(mismatched), mismatched[:1],
               [r for r in of(first.path) + of(second.path) if mismatched and r.get("time") == mismatched[0].get("time")]))
        check(all(b.get("mode", 0) >= 2 for b in best), "and has a fix")
        # The second falls silent: the first, with its fix again, is followed.
        second.playing = False
        first.lines = first.lines[-60:]
        first.play(loop=True)
        check(wait_until(lambda: subtypes()[-1] == "best of: " + first.path, 30),
              "when the followed one falls silent the other is followed again (%s)" % subtypes()[-3:])
        check(wait_until(lambda: any("fell silent" in l for l in stderr), 10), "and stderr says it fell silent")
    finally:
        first.playing = second.playing = False
        serve_testing.end(service)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
