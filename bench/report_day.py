#!/usr/bin/env python3
"""How long a report of a day at 1 Hz takes: writes a 24-hour log (86,400
epochs of RMC, GGA, GSA and three GSV, twelve satellites crossing the sky),
times `nqx-vdd report` on it, and opens the page in headless Chromium for the
time its script takes to draw. Prints the figures.

usage: report_day.py NQX_VDD [FOLDER]   (the log and page stay in FOLDER when given)
"""
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time


def sentence(body):
    total = 0
    for c in body.encode():
        total ^= c
    return "$%s*%02X\r\n" % (body, total)


def write_day(path):
    random.seed(7)
    with open(path, "w") as f:
        for k in range(86400):
            hh, mm, ss = k // 3600, k // 60 % 60, k % 60
            t = "%02d%02d%02d.00" % (hh, mm, ss)
            lat = 4807.038 + random.gauss(0, 0.00002)
            lon = 1131.000 + random.gauss(0, 0.00003)
            f.write(sentence("GPRMC,%s,A,%.5f,N,%.5f,E,0.1,45.0,010125,,,A" % (t, lat, lon)))
            f.write(sentence("GPGGA,%s,%.5f,N,%.5f,E,1,09,0.9,545.4,M,46.9,M,," % (t, lat, lon)))
            f.write(sentence("GPGSA,A,3,01,02,03,04,05,06,07,08,09,,,,1.5,0.9,1.2"))
            sats = []
            for n in range(1, 13):
                phase = (k / 43080.0 + n / 12.0) * 2 * math.pi
                el = int(max(0, 80 * math.sin(phase)))
                az = int((n * 30 + k / 240.0) % 360)
                snr = 20 + el // 3 if el > 0 else 0
                sats.append("%02d,%02d,%03d,%s" % (n, el, az, "%02d" % snr if snr else ""))
            for page in range(3):
                f.write(sentence("GPGSV,3,%d,12,%s" % (page + 1, ",".join(sats[page * 4:page * 4 + 4]))))


def main():
    program = os.path.abspath(sys.argv[1])
    folder = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp()
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(folder, "day.nmea")
    page = os.path.join(folder, "day.html")
    if not os.path.exists(log):
        write_day(log)
    started = time.monotonic()
    r = subprocess.run([program, "report", log, "-o", page], capture_output=True, text=True)
    took = time.monotonic() - started
    print(r.stdout.strip() or r.stderr.strip())
    print("log %.1f MB, page %.2f MB, report made in %.2f s" % (os.path.getsize(log) / 1e6,
                                                                os.path.getsize(page) / 1e6, took))
    chromium = shutil.which("chromium")
    if chromium:
        started = time.monotonic()
        dom = subprocess.run([chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--dump-dom",
                              "file://" + page], capture_output=True, text=True, timeout=300).stdout
        opened = time.monotonic() - started
        drawn = re.search(r'data-draw-ms="(\d+)"', dom)
        errors = re.search(r'data-errors="(\d+)"', dom)
        print("Chromium: script drew the page in %s ms (%s errors); start, load and draw %.1f s" % (
            drawn.group(1) if drawn else "?", errors.group(1) if errors else "?", opened))
    if len(sys.argv) <= 2:
        shutil.rmtree(folder)
    return r.returncode


if __name__ == "__main__":
    sys.exit(main())
