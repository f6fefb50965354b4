#!/usr/bin/env python3
"""Logs with UBX and RTCM3 frames between their sentences, served by nqx-vdd:
gpsd's own gpspipe -R receives every frame and sentence byte for byte, in
order, and the report counts the frames by protocol and message as an
independent reading of the log does (binary_frames.py).

    binary_passthrough.py NQX_VDD LOG...
"""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import binary_frames  # noqa: E402
from report_testing import check, connectable, free_port, outcome, page_data, wait_until  # noqa: E402

DEADLINE_S = 90


def expected_raw(data):
    out = bytearray()
    for kind, unit in binary_frames.units(data):
        out += unit + b"\r\n" if kind == "nmea" else unit
    return bytes(out)


def without_json_greeting(received):
    # gpspipe prints the server's VERSION, DEVICES and WATCH first.
    while received.startswith(b'{"class"'):
        end = received.find(b"\n")
        if end < 0:
            return b""
        received = received[end + 1:]
    return received


def served_raw(program, log, size):
    port = free_port()
    server = subprocess.Popen([program, "serve", "replay", log, "--listen", "127.0.0.1:%d" % port,
                               "--interval", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    pipe = None
    try:
        deadline = time.monotonic() + DEADLINE_S
        if not wait_until(lambda: connectable(port) or server.poll() is not None, DEADLINE_S) or \
                server.poll() is not None:
            return b""
        # Unbuffered: the last frame is not held in its output buffer.
        pipe = subprocess.Popen(["stdbuf", "-o0", "gpspipe", "-R", "127.0.0.1:%d" % port], stdout=subprocess.PIPE)
        os.set_blocking(pipe.stdout.fileno(), False)
        received = b""
        while time.monotonic() < deadline:
            chunk = pipe.stdout.read()
            if chunk:
                received += chunk
                if len(without_json_greeting(received)) >= size:
                    break
            elif pipe.poll() is not None:
                break
            else:
                time.sleep(0.01)
        return without_json_greeting(received)
    finally:
        if pipe is not None:
            pipe.kill()
            pipe.wait()
        server.terminate()
        server.wait(timeout=30)


def check_nav_pvt(program, log, data):
    """With NAV-PVT, each epoch's eph and epv are its hAcc and vAcc."""
    accuracy = {}
    for kind, unit in binary_frames.units(data):
        if kind == "ubx" and unit[2] == 0x01 and unit[3] == 0x07 and len(unit) >= 100:
            p = unit[6:-2]
            hour, minute, second = p[8], p[9], p[10]
            nano = int.from_bytes(p[16:20], "little", signed=True)
            ms = ((hour * 60 + minute) * 60 + second) * 1000 + round(nano / 1e6)
            accuracy[ms % 86400000] = (int.from_bytes(p[40:44], "little") / 1000.0,
                                       int.from_bytes(p[44:48], "little") / 1000.0)
    if not accuracy:
        return
    out = subprocess.run([program, "replay", log, "--json", "--interval", "0"], capture_output=True, text=True,
                         timeout=300).stdout
    compared = 0
    for line in out.splitlines():
        o = json.loads(line)
        if o.get("class") != "TPV" or "time" not in o:
            continue
        t = o["time"]
        ms = ((int(t[11:13]) * 60 + int(t[14:16])) * 60) * 1000 + round(float(t[17:23]) * 1000)
        if ms in accuracy:
            h, v = accuracy[ms]
            check(abs(o.get("eph", -1) - h) < 0.0015 and abs(o.get("epv", -1) - v) < 0.0015,
                  "%s %s: eph %s epv %s, NAV-PVT hAcc %s vAcc %s" % (os.path.basename(log), t, o.get("eph"),
                                                                   o.get("epv"), h, v))
            compared += 1
    check(compared == len(accuracy), "%s: %d of %d NAV-PVT epochs compared" % (os.path.basename(log), compared,
                                                                           len(accuracy)))


def main():
    program, logs = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as scratch:
        for log in logs:
            name = os.path.basename(log)
            with open(log, "rb") as f:
                data = f.read()
            expected = expected_raw(data)
            got = served_raw(program, log, len(expected))
            first = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]), None)
            check(got == expected, "%s: gpspipe -R got %d bytes, the log's frames and sentences are %d "
                  "(first difference at %s)" % (name, len(got), len(expected), first))

            counts = {"ubx": 0, "rtcm3": 0, "names": {}}
            for kind, unit in binary_frames.units(data):
                if kind != "nmea":
                    counts[kind] += 1
                    key = binary_frames.name(kind, unit)
                    counts["names"][key] = counts["names"].get(key, 0) + 1
            page = os.path.join(scratch, name + ".html")
            run = subprocess.run([program, "report", log, "-o", page], capture_output=True, text=True,
                                 timeout=300)
            check(run.returncode == 0, "%s: report failed: %s" % (name, run.stderr))
            if run.returncode != 0:
                continue
            summary = page_data(page)[0]["summary"]
            check(summary["frames"] == {"ubx": counts["ubx"], "rtcm3": counts["rtcm3"]},
                  "%s: frames %s, the log has %s" % (name, summary["frames"], counts))
            ours = {s["name"]: s["count"] for s in summary["sentences"]
                    if s["name"].startswith("UBX") or s["name"].startswith("R3-")}
            # The names held are limited: every frame message counted is right.
            for key, n in ours.items():
                check(counts["names"].get(key) == n, "%s: %s counted %d, the log has %s" % (
                    name, key, n, counts["names"].get(key)))
            check(len(ours) > 0, "%s: no frame among the counts" % name)
            check_nav_pvt(program, log, data)
            print("%s: %d bytes passed through; %d UBX and %d RTCM3 frames counted" % (
                name, len(got), counts["ubx"], counts["rtcm3"]))
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
