#!/usr/bin/env python3
"""Several logs at once: nqx-vdd replay A B prints each in turn, its records
named after it, as replaying each alone does; serve replay A B serves both
at once, each a device, every TPV as the log's own replay gives it.

    several_logs.py NQX_VDD
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import serve_testing  # noqa: E402
from report_testing import check, connectable, free_port, outcome, wait_until  # noqa: E402

DATA = os.path.join(HERE, "..", "data", "real")
LOGS = [os.path.realpath(os.path.join(DATA, log)) for log in
        ("telit-he910_gp-static-1hz.nmea", "sirf2-haicom305n_gp-walk.nmea", "ublox8-maxm8q_gn-truncated-last-line.nmea")]


def replayed(program, *logs, unit=False):
    out = subprocess.run([program, "replay", "--json", "--interval", "0"] + (["--unit"] if unit else []) + list(logs),
                         capture_output=True, text=True, timeout=120)
    check(out.returncode == 0, "replay of %d log(s) ends well (%s)" % (len(logs), out.stderr.strip()[-200:]))
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def plain(reports):
    return [{k: v for k, v in r.items() if k != "device"} for r in reports]


def main():
    program = sys.argv[1]
    alone = {log: replayed(program, log) for log in LOGS}
    together = replayed(program, *LOGS)
    check(together == [r for log in LOGS for r in alone[log]],
          "replay A B C prints each in turn, as each alone (%d reports)" % len(together))
    check(all(r.get("device") == log for log in LOGS for r in alone[log] if r.get("class") in ("TPV", "SKY")),
          "each report named after its log")

    serve(program, LOGS, alone, [])
    # The unit's profile (GPGGA, GPGSA, GPRMC alone, times in UTC+8): logs of GPS talkers.
    gps_logs = LOGS[:2]
    serve(program, gps_logs, {log: replayed(program, log, unit=True) for log in gps_logs}, ["--unit"])
    return outcome()


def serve(program, logs, alone, options):
    """serve replay of logs at once: each device's TPVs as alone gave them."""
    LOGS = logs
    what = " ".join(options) or "standard"
    port = free_port()
    service = subprocess.Popen([program, "serve", "replay"] + LOGS + ["--interval", "2", "--listen",
                                                                     "127.0.0.1:%d" % port] + options,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        check(wait_until(lambda: connectable(port) or service.poll() is not None, 60), "serve replay listens")
        watcher = serve_testing.Watcher(port)
        tpvs = {log: [r for r in alone[log] if r.get("class") == "TPV"] for log in LOGS}
        check(wait_until(lambda: all(len(watcher.of("TPV", log)) >= len(tpvs[log]) for log in LOGS), 120),
              "every log's every epoch is served (%s of %s)" %
              ([len(watcher.of("TPV", log)) for log in LOGS], [len(tpvs[log]) for log in LOGS]))
        for log in LOGS:
            check(len(tpvs[log]) > 5 and plain(watcher.of("TPV", log)) == plain(tpvs[log]),
                  "%s (%s): served as a device of its own, each TPV as its replay gives it (%d)" %
                  (os.path.basename(log), what, len(tpvs[log])))
        watcher.send("?DEVICES;\n")
        check(wait_until(lambda: watcher.of("DEVICES") and
                         sorted(d["path"] for d in watcher.of("DEVICES")[-1]["devices"]) == sorted(LOGS), 30),
              "DEVICES lists each log")
    finally:
        serve_testing.end(service)


if __name__ == "__main__":
    sys.exit(main())
