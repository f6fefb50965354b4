#!/usr/bin/env python3
"""The live page left open beside a 10 Hz receiver: its size and memory in
Chromium, and the service's, sampled over the run (an hour by default).

A receiver on a pseudo-terminal writes GGA, RMC, GSA and a sky of 12
satellites (GSV) ten times a second, its position wandering and its C/N0
changing; nqx-vdd serve live reads it with --http; Chromium follows the
page. Printed each sample: minutes, epochs the page shows, the update's size,
the page's JS heap after a collection, its elements, the service's resident
memory and its CPU since the last sample.

    bench/live_page_hour.py NQX_VDD [--minutes 60] [--every 5] [--window 3600]
"""
import argparse
import math
import os
import re
import subprocess
import sys
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
from chromium_page import Chromium_Page  # noqa: E402
from timed_receiver import sentence  # noqa: E402


def epoch_lines(t, k):
    g = time.gmtime(t)
    hms = time.strftime("%H%M%S", g) + ".%02d" % int(round((t % 1) * 100))
    date = time.strftime("%d%m%y", g)
    lat = 5155.55442 + 0.0002 * math.sin(k / 300.0)
    lon = 434.65873 + 0.0002 * math.cos(k / 400.0)
    out = [sentence("GPRMC,%s,A,%.5f,N,%010.5f,E,0.211,,%s,,,A" % (hms, lat, lon, date)),
           sentence("GPGGA,%s,%.5f,N,%010.5f,E,1,08,0.9,%.1f,M,46.9,M,," % (hms, lat, lon, 45 + math.sin(k / 50.0))),
           sentence("GPGSA,A,3,27,15,09,28,18,08,05,13,,,,,1.6,0.9,1.3")]
    sats = [(p, 10 + 6 * p % 80, (37 * p) % 360, int(30 + 15 * math.sin((k + 40 * p) / 200.0))) for p in
            (27, 15, 9, 28, 18, 8, 5, 13, 2, 21, 30, 7)]
    for m in range(3):
        fields = ",".join("%02d,%02d,%03d,%02d" % s for s in sats[4 * m:4 * m + 4])
        out.append(sentence("GPGSV,3,%d,12,%s" % (m + 1, fields)))
    return "".join(out).encode()


def receiver(master, stop):
    k = 0
    start = time.time()
    while not stop.is_set():
        due = start + k / 10.0
        time.sleep(max(0.0, due - time.time()))
        try:
            os.write(master, epoch_lines(due, k))
        except BlockingIOError:
            pass
        k += 1


def rss_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def cpu_s(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ten_hertz_service(program, window):
    """The receiver on a pseudo-terminal and serve live --http reading it:
    the service, its page's address, and the event that stops the receiver."""
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    stop = threading.Event()
    threading.Thread(target=receiver, args=(master, stop), daemon=True).start()
    service = subprocess.Popen([program, "serve", "live", "--port", os.ttyname(slave), "--baud", "115200",
                                "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--http-window", str(window)],
                               stderr=subprocess.PIPE, text=True)
    http = None
    for line in service.stderr:
        m = re.search(r"live page and metrics on (http://\S+?)/?$", line)
        if m:
            http = m.group(1)
            break
    threading.Thread(target=lambda: [None for _ in service.stderr], daemon=True).start()
    return service, http, stop


def main():
    p = argparse.ArgumentParser()
    p.add_argument("program")
    p.add_argument("--minutes", type=float, default=60)
    p.add_argument("--every", type=float, default=5)
    p.add_argument("--window", type=int, default=3600)
    a = p.parse_args()
    service, http, stop = ten_hertz_service(a.program, a.window)
    print("minutes  epochs  update_kB  js_heap_MB  elements  serve_rss_MB  serve_cpu_%")
    try:
        with Chromium_Page(http + "/", width=1400, timeout=120,
                           flags=["--js-flags=--expose-gc", "--enable-precise-memory-info"]) as page:
            page.wait_for("Number(document.body.dataset.updates || 0) >= 1", 120)
            began = time.monotonic()
            last_cpu, last_t = cpu_s(service.pid), began
            sample = 1.0
            while True:
                wait = began + sample * 60 - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                page.evaluate("window.gc(), true")
                heap = page.evaluate("performance.memory.usedJSHeapSize") / 1e6
                elements = page.evaluate("document.getElementsByTagName('*').length")
                epochs = page.evaluate("Number(document.body.dataset.epochs)")
                update = len(subprocess.run(["curl", "-s", "-N", "--max-time", "3", http + "/events"],
                                            capture_output=True).stdout.split(b"\n\n")[0]) / 1e3
                now, cpu = time.monotonic(), cpu_s(service.pid)
                print("%7.1f  %6d  %9.0f  %10.1f  %8d  %12.1f  %11.1f" %
                      (sample, epochs, update, heap, elements, rss_kib(service.pid) / 1024,
                       100 * (cpu - last_cpu) / (now - last_t)), flush=True)
                last_cpu, last_t = cpu, now
                if sample >= a.minutes:
                    break
                sample = a.every if sample < a.every else sample + a.every
    finally:
        stop.set()
        service.terminate()
        service.wait(30)


if __name__ == "__main__":
    sys.exit(main())
