#!/usr/bin/env python3
"""The integrity state served: a client that asks for it (gpsd's own Python
client, its WATCH with "integrity":true) gets INTEGRITY each epoch and gpsd
3.26's jam in TPV, and sees the level the scenario must reach; gpsd's
gpspipe -w beside it, asking nothing, meets neither; serve's stderr says
when the level changes.

    integrity_serve.py NQX_VDD SCENARIO LEVEL [jam]
"""
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from report_testing import check, connectable, free_port, outcome, wait_until  # noqa: E402

import gps  # noqa: E402  (Debian's python3-gps)

DEADLINE_S = 120


def main():
    program, scenario, level = sys.argv[1:4]
    want_jam = len(sys.argv) > 4 and sys.argv[4] == "jam"
    port = free_port()
    server = subprocess.Popen([program, "serve", "replay", scenario, "--listen", "127.0.0.1:%d" % port,
                               "--interval", "5"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    stderr_lines = []
    threading.Thread(target=lambda: stderr_lines.extend(server.stderr), daemon=True).start()
    pipe = None
    try:
        check(wait_until(lambda: connectable(port) or server.poll() is not None, 60) and server.poll() is None,
              "serve listens")
        # The plain client first: the replay waits for the first watcher.
        pipe = subprocess.Popen(["stdbuf", "-o0", "gpspipe", "-w", "127.0.0.1:%d" % port], stdout=subprocess.PIPE,
                                text=True)
        session = gps.gps(host="127.0.0.1", port=str(port))
        session.send('?WATCH={"enable":true,"json":true,"integrity":true}')
        levels, tpv_jam, deadline = [], [], time.monotonic() + DEADLINE_S
        watch_said = False
        while time.monotonic() < deadline and level not in levels:
            if session.read() != 0:
                break
            report = json.loads(session.response)
            if report.get("class") == "WATCH":
                watch_said |= report.get("integrity") is True
            if report.get("class") == "INTEGRITY":
                levels.append(report["level"])
            if report.get("class") == "TPV" and "jam" in report:
                tpv_jam.append(report["jam"])
        check(watch_said, "WATCH answers integrity true to the client that asked")
        check(level in levels, "the asking client saw %s (saw %s)" % (level, sorted(set(levels))))
        check(levels[:5] == ["ok"] * 5, "the first epochs are ok")
        if want_jam:
            check(tpv_jam and max(tpv_jam) >= 100, "TPV carries the receiver's jam indicator (%s)" % tpv_jam[-3:])
        session.close()
        check(wait_until(lambda: any(("integrity " + level) in l for l in stderr_lines), 30),
              "serve's stderr says integrity %s (%s)" % (level, stderr_lines[-3:]))
    finally:
        server.terminate()
        server.wait(timeout=30)
        plain = ""
        if pipe is not None:
            pipe.kill()
            plain = pipe.stdout.read()
            pipe.wait()
    classes = set()
    for line in plain.splitlines():
        try:
            classes.add(json.loads(line).get("class"))
        except ValueError:
            pass
    check("TPV" in classes, "gpspipe -w got TPV (%s)" % sorted(c for c in classes if c))
    check("INTEGRITY" not in classes and '"jam"' not in plain and '"integrity"' not in plain,
          "gpspipe -w, asking nothing, meets no INTEGRITY, jam or integrity member")
    print("levels seen:", " ".join(sorted(set(levels))))
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
