#!/usr/bin/env python3
"""What pages following a receiver cost the service: a 10 Hz receiver on a
pseudo-terminal (bench/live_page_hour.py's), nqx-vdd serve live --http, and
N streams of its updates read as a browser reads them (gzip), for each N;
the service's CPU and resident memory over the same stretch.

    bench/live_viewers.py NQX_VDD [--seconds 30] [--viewers 0,1,10,50]
"""
import argparse
import os
import sys
import threading
import time
import urllib.request
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from live_page_hour import cpu_s, rss_kib, ten_hertz_service  # noqa: E402


def follow(url, stop, got):
    """One page's stream, as Chromium asks for it."""
    request = urllib.request.Request(url, headers={"Accept-Encoding": "gzip", "Accept": "text/event-stream"})
    with urllib.request.urlopen(request, timeout=30) as r:
        inflate = zlib.decompressobj(16 + zlib.MAX_WBITS) if r.headers.get("Content-Encoding") == "gzip" else None
        while not stop.is_set():
            chunk = r.read1(65536)
            if not chunk:
                return
            got[0] += len(chunk)
            text = inflate.decompress(chunk) if inflate else chunk
            got[1] += text.count(b"\n\ndata: ") + text.startswith(b"data: ")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("program")
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--viewers", default="0,1,10,50")
    a = p.parse_args()
    service, http, stop_receiver = ten_hertz_service(a.program, 600)
    # A minute of epochs first: the page is of its usual size.
    time.sleep(60)
    print("viewers  serve_cpu_%  per_viewer_cpu_%  serve_rss_MB  wire_kB_per_update")
    base = None
    try:
        for n in [int(x) for x in a.viewers.split(",")]:
            stop = threading.Event()
            counts = [[0, 0] for _ in range(n)]
            threads = [threading.Thread(target=follow, args=(http + "/events", stop, c), daemon=True) for c in counts]
            for t in threads:
                t.start()
            time.sleep(3)
            cpu0, t0 = cpu_s(service.pid), time.monotonic()
            time.sleep(a.seconds)
            cpu = 100 * (cpu_s(service.pid) - cpu0) / (time.monotonic() - t0)
            rss = rss_kib(service.pid) / 1024
            stop.set()
            wire = sum(c[0] for c in counts) / max(1, sum(c[1] for c in counts)) / 1e3
            base = cpu if base is None else base
            print("%7d  %11.1f  %16.2f  %12.1f  %18.0f" % (n, cpu, (cpu - base) / n if n else 0, rss, wire), flush=True)
            for t in threads:
                t.join(5)
    finally:
        stop_receiver.set()
        service.terminate()
        service.wait(30)


if __name__ == "__main__":
    sys.exit(main())
