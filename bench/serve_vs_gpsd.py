#!/usr/bin/env python3
"""nqx-vdd serve live beside Debian's gpsd, on the same pseudo-terminal stream,
one watching client each (reading everything):

  idle: a silent line for N seconds: CPU time, context switches, threads;
  load: a recorded log written at 2,000 lines a second: CPU per 1,000 lines.

Prints each figure for both and the ratio (ours / gpsd's). On a shared
machine one run tells little: RUNS runs (NQX_BENCH_RUNS, default 5) alternate
between the two, and the load's median and least are printed, with our CPU
by thread (the threads are named).

    bench/serve_vs_gpsd.py build/release/bin/nqx-vdd [SECONDS] [LOG] [-- SERVE OPTIONS]

(options after -- go to nqx-vdd serve live, e.g. -- --report-gap 0)
"""
import os
import pty
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def usage(pid, by_thread=None):
    """CPU seconds and context switches of every thread of pid, and its thread
    count; each thread's CPU seconds by name into by_thread when given."""
    cpu, switches, threads = 0, 0, 0
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            # Nanoseconds on the CPU (the scheduler's count, finer than ticks).
            schedstat = open("/proc/%d/task/%s/schedstat" % (pid, t)).read().split()
            status = open("/proc/%d/task/%s/status" % (pid, t)).read()
            name = open("/proc/%d/task/%s/comm" % (pid, t)).read().strip()
        except OSError:
            continue
        cpu += int(schedstat[0]) / 1e9
        if by_thread is not None:
            by_thread[name] = by_thread.get(name, 0) + int(schedstat[0]) / 1e9
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
        threads += 1
    return cpu, switches, threads


EXTRA = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
if "--" in sys.argv:
    del sys.argv[sys.argv.index("--"):]


def start(kind, program, port, tcp):
    if kind == "gpsd":
        p = subprocess.Popen(["gpsd", "-N", "-n", "-b", "-S", str(tcp), port],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        p = subprocess.Popen([program, "serve", "live", "--port", port, "--baud", "115200",
                              "--listen", "127.0.0.1:%d" % tcp] + EXTRA, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    end = time.time() + 20
    while time.time() < end:
        try:
            return p, socket.create_connection(("127.0.0.1", tcp), timeout=2)
        except OSError:
            time.sleep(0.05)
    p.kill()
    raise SystemExit("%s did not listen" % kind)


def drain(sock, stop):
    sock.settimeout(0.2)
    while not stop.is_set():
        try:
            if not sock.recv(65536):
                return
        except socket.timeout:
            pass
        except OSError:
            return


def run(kind, program, seconds, lines):
    master, slave = pty.openpty()
    tty.setraw(slave)
    port = os.ttyname(slave)
    p, sock = start(kind, program, port, free_port())
    sock.sendall(b'?WATCH={"enable":true,"json":true}\n')
    stop = threading.Event()
    reader = threading.Thread(target=drain, args=(sock, stop))
    reader.start()
    time.sleep(1.0)
    # A few sentences first, so that both have seen a receiver.
    for line in lines[:50]:
        os.write(master, line)
    time.sleep(1.0)
    a = usage(p.pid)
    time.sleep(seconds)
    b = usage(p.pid)
    idle = (b[0] - a[0], b[1] - a[1], b[2])
    # 2,000 lines a second, in 10 ms slices.
    sent, began = 0, time.monotonic()
    threads_before = {}
    a = usage(p.pid, threads_before)
    for k in range(0, len(lines), 20):
        os.write(master, b"".join(lines[k:k + 20]))
        sent += len(lines[k:k + 20])
        delay = began + sent / 2000.0 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    time.sleep(1.0)
    threads_after = {}
    b = usage(p.pid, threads_after)
    load = (b[0] - a[0]) * 1000.0 / (sent / 1000.0)
    per_thread = {n: (threads_after[n] - threads_before.get(n, 0)) * 1000.0 / (sent / 1000.0) for n in threads_after}
    stop.set()
    reader.join()
    sock.close()
    p.terminate()
    p.wait()
    os.close(master)
    os.close(slave)
    return idle, load, sent, per_thread


def main():
    program = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    log = sys.argv[3] if len(sys.argv) > 3 else os.path.join(
        HERE, "..", "tests", "data", "real", "signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea")
    if shutil.which("gpsd") is None:
        raise SystemExit("gpsd is not installed (scripts/setup.sh installs it)")
    lines = [l.rstrip(b"\r\n") + b"\r\n" for l in open(log, "rb") if l.startswith(b"$")]
    # Ten seconds' worth, the log again and again.
    lines = (lines * (20000 // len(lines) + 1))[:20000]
    runs = int(os.environ.get("NQX_BENCH_RUNS", "5"))
    ours_runs, theirs_runs = [], []
    for _ in range(runs):
        ours_runs.append(run("nqx-vdd", program, seconds, lines))
        theirs_runs.append(run("gpsd", program, seconds, lines))
    ours, theirs = ours_runs[0], theirs_runs[0]
    print("silent line, one watching client, %.0f s (first run):" % seconds)
    print("  CPU                %8.2f ms   gpsd %8.2f ms" % (ours[0][0] * 1000, theirs[0][0] * 1000))
    print("  context switches   %8d      gpsd %8d      ratio %.2f" %
          (ours[0][1], theirs[0][1], ours[0][1] / max(theirs[0][1], 1)))
    print("  threads            %8d      gpsd %8d" % (ours[0][2], theirs[0][2]))
    ol = sorted(r[1] for r in ours_runs)
    tl = sorted(r[1] for r in theirs_runs)
    print("%d lines at 2,000 a second, one watching client, %d runs each:" % (ours[2], runs))
    print("  CPU per 1,000 lines: ours " + " ".join("%.1f" % x for x in ol) + " ms; gpsd " +
          " ".join("%.1f" % x for x in tl) + " ms")
    print("  median %7.1f ms   gpsd %7.1f ms   ratio %.2f" %
          (statistics.median(ol), statistics.median(tl), statistics.median(ol) / statistics.median(tl)))
    print("  least  %7.1f ms   gpsd %7.1f ms   ratio %.2f" % (ol[0], tl[0], ol[0] / tl[0]))
    names = sorted({n for r in ours_runs for n in r[3]})
    print("  ours by thread (median ms per 1,000 lines): " +
          ", ".join("%s %.1f" % (n, statistics.median(r[3].get(n, 0) for r in ours_runs)) for n in names
                    if statistics.median(r[3].get(n, 0) for r in ours_runs) >= 0.05))

if __name__ == "__main__":
    main()
