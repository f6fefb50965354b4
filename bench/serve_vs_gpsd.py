#!/usr/bin/env python3
"""nqx-vdd serve live beside Debian's gpsd, on the same pseudo-terminal stream,
one watching client each (reading everything):

  idle: a silent line for N seconds: CPU time, context switches, threads;
  load: a recorded log written at 2,000 lines a second: CPU per 1,000 lines.

Prints each figure for both and the ratio (ours / gpsd's). On a shared
machine the same program's cost swings several-fold from minute to minute, so
both run at once, fed the same bytes in the same slice, and each run's ratio
is taken within the run: RUNS runs (NQX_BENCH_RUNS, default 5), their ratios
and median, and our CPU by thread (the threads are named).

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


# gpsd in an IPC namespace of its own: there it takes NTP shared-memory units
# 0-7 and its export segment without touching the machine's. unshare execs it
# in place, so its pid is gpsd's own.
PRIVATE_IPC = ["unshare", "--ipc"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "--ipc"]


def start(kind, program, port, tcp):
    if kind == "gpsd":
        p = subprocess.Popen(PRIVATE_IPC + ["gpsd", "-N", "-n", "-b", "-S", str(tcp), port],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        p = subprocess.Popen([program, "serve", "live", "--port", port, "--baud", "115200",
                              "--listen", "127.0.0.1:%d" % tcp] + EXTRA, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    return listening(p, tcp, kind)


def listening(p, tcp, kind):
    """p, and a connection to it once it listens on tcp."""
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


KINDS = ("nqx-vdd", "gpsd")


def run(program, seconds, lines):
    """Both programs at once, each on its own pseudo-terminal, fed the same
    bytes in the same slice: whatever else the machine does falls on both."""
    ends = {}
    for kind in KINDS:
        master, slave = pty.openpty()
        tty.setraw(slave)
        p, sock = start(kind, program, os.ttyname(slave), free_port())
        sock.sendall(b'?WATCH={"enable":true,"json":true}\n')
        ends[kind] = (master, slave, p, sock)
    stop = threading.Event()
    readers = [threading.Thread(target=drain, args=(e[3], stop)) for e in ends.values()]
    for r in readers:
        r.start()

    def write(data, flip):
        order = KINDS[::-1] if flip else KINDS
        for kind in order:
            os.write(ends[kind][0], data)

    time.sleep(1.0)
    # A few sentences first, so that both have seen a receiver.
    for line in lines[:50]:
        write(line, False)
    time.sleep(1.0)
    a = {k: usage(e[2].pid) for k, e in ends.items()}
    time.sleep(seconds)
    idle = {}
    for k, e in ends.items():
        b = usage(e[2].pid)
        idle[k] = (b[0] - a[k][0], b[1] - a[k][1], b[2])
    # 2,000 lines a second, in 10 ms slices.
    sent, began = 0, time.monotonic()
    before = {k: {} for k in KINDS}
    a = {k: usage(e[2].pid, before[k]) for k, e in ends.items()}
    for n, k in enumerate(range(0, len(lines), 20)):
        write(b"".join(lines[k:k + 20]), n % 2 == 1)
        sent += len(lines[k:k + 20])
        delay = began + sent / 2000.0 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    time.sleep(1.0)
    load, per_thread = {}, {}
    for k, e in ends.items():
        after = {}
        b = usage(e[2].pid, after)
        load[k] = (b[0] - a[k][0]) * 1000.0 / (sent / 1000.0)
        per_thread[k] = {n: (after[n] - before[k].get(n, 0)) * 1000.0 / (sent / 1000.0) for n in after}
    stop.set()
    for r in readers:
        r.join()
    for master, slave, p, sock in ends.values():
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
    results = [run(program, seconds, lines) for _ in range(runs)]
    idle, _, sent, _ = results[0]
    ours, theirs = idle["nqx-vdd"], idle["gpsd"]
    print("silent line, one watching client, %.0f s (first run):" % seconds)
    print("  CPU                %8.2f ms   gpsd %8.2f ms" % (ours[0] * 1000, theirs[0] * 1000))
    print("  context switches   %8d      gpsd %8d      ratio %.2f" %
          (ours[1], theirs[1], ours[1] / max(theirs[1], 1)))
    print("  threads            %8d      gpsd %8d" % (ours[2], theirs[2]))
    ratios = sorted(r[1]["nqx-vdd"] / r[1]["gpsd"] for r in results)
    print("%d lines at 2,000 a second, one watching client each, both at once, %d runs:" % (sent, runs))
    print("  CPU per 1,000 lines: " + "; ".join("ours %.1f gpsd %.1f ms" % (r[1]["nqx-vdd"], r[1]["gpsd"])
                                             for r in results))
    print("  ratio (ours / gpsd's, same run): " + " ".join("%.2f" % x for x in ratios) +
          "   median %.2f" % statistics.median(ratios))
    ours_threads = [r[3]["nqx-vdd"] for r in results]
    names = sorted({n for t in ours_threads for n in t})
    print("  ours by thread (median ms per 1,000 lines): " +
          ", ".join("%s %.1f" % (n, statistics.median(t.get(n, 0) for t in ours_threads)) for n in names
                    if statistics.median(t.get(n, 0) for t in ours_threads) >= 0.05))


if __name__ == "__main__":
    main()
