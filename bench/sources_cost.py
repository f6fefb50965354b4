#!/usr/bin/env python3
"""What each receiver more costs: nqx-vdd serve live with 1, 2 and 4 sources
(each read by a process of its own) beside Debian's gpsd serving the same
number of devices, each device on its own pseudo-terminal, every one fed the
same log at 500 lines a second in the same slices, one client watching every
report of each server. Prints CPU per 1,000 lines (all processes of the
server) and memory (proportional set size, shared pages divided among their
users) of the whole and per process; with one receiver, our single-process
serve too, to show what the hub costs.

    bench/sources_cost.py build/release/bin/nqx-vdd [SECONDS]
"""
import os
import pty
import statistics
import subprocess
import sys
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from serve_vs_gpsd import PRIVATE_IPC, drain, free_port, listening, usage  # noqa: E402

RATE = 500  # lines a second, each receiver


def family(pid):
    """pid and every process below it."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == p:
                            todo.append(int(entry))
                except (OSError, ValueError, IndexError):
                    pass
    return found


def pss_kib(pid):
    try:
        for line in open("/proc/%d/smaps_rollup" % pid):
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def start(kind, program, ports, tcp):
    if kind == "gpsd":
        args = PRIVATE_IPC + ["gpsd", "-N", "-n", "-b", "-S", str(tcp)] + ports
    elif kind == "single":
        args = [program, "serve", "live", "--port", ports[0], "--baud", "115200", "--listen", "127.0.0.1:%d" % tcp]
    else:
        args = [program, "serve", "live", "--listen", "127.0.0.1:%d" % tcp]
        for p in ports:
            args += ["--source", p + " --baud 115200"]
    return listening(subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), tcp, kind)


def run(program, kinds, receivers, seconds, lines):
    ends = {}
    for kind in kinds:
        terminals = []
        for _ in range(receivers):
            master, slave = pty.openpty()
            tty.setraw(slave)
            terminals.append((master, slave))
        p, sock = start(kind, program, [os.ttyname(s) for _, s in terminals], free_port())
        sock.sendall(b'?WATCH={"enable":true,"json":true}\n')
        ends[kind] = (terminals, p, sock)
    stop = threading.Event()
    readers = [threading.Thread(target=drain, args=(e[2], stop)) for e in ends.values()]
    for r in readers:
        r.start()

    def write(data, flip):
        for kind in (kinds[::-1] if flip else kinds):
            for master, _ in ends[kind][0]:
                os.write(master, data)
    # Every reader running and every receiver seen before counting.
    time.sleep(2.0)
    for line in lines[:50]:
        write(line, False)
    time.sleep(1.0)

    def cpu(kind):
        return sum(usage(p)[0] for p in family(ends[kind][1].pid))
    before = {k: cpu(k) for k in kinds}
    sent, began, n = 0, time.monotonic(), 0
    total = int(seconds * RATE)
    while sent < total:
        chunk = lines[sent % len(lines):sent % len(lines) + 5]
        write(b"".join(chunk), n % 2 == 1)
        sent += len(chunk)
        n += 1
        delay = began + sent / RATE - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    time.sleep(1.0)
    result = {}
    for kind in kinds:
        procs = family(ends[kind][1].pid)
        # unshare execs gpsd in place: its pid is gpsd's.
        memory = [pss_kib(p) for p in procs]
        result[kind] = ((cpu(kind) - before[kind]) * 1000.0 / (sent * receivers / 1000.0), sum(memory), len(procs),
                        memory)
    stop.set()
    for r in readers:
        r.join()
    for terminals, p, sock in ends.values():
        sock.close()
        p.terminate()
        p.wait()
        for master, slave in terminals:
            os.close(master)
            os.close(slave)
    return result


def main():
    program = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    log = os.path.join(HERE, "..", "tests", "data", "real", "signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea")
    lines = [l.rstrip(b"\r\n") + b"\r\n" for l in open(log, "rb") if l.startswith(b"$")]
    runs = int(os.environ.get("NQX_BENCH_RUNS", "3"))
    print("each receiver %d lines a second for %.0f s, one watching client per server, %d runs (medians):" %
          (RATE, seconds, runs))
    for receivers in (1, 2, 4):
        kinds = ["nqx-vdd", "gpsd"] + (["single"] if receivers == 1 else [])
        results = [run(program, kinds, receivers, seconds, lines) for _ in range(runs)]
        for kind in kinds:
            cpu = statistics.median(r[kind][0] for r in results)
            memory = statistics.median(r[kind][1] for r in results)
            procs = results[0][kind][2]
            each = results[0][kind][3]
            name = {"nqx-vdd": "ours, a process each", "single": "ours, one process", "gpsd": "gpsd"}[kind]
            print("  %d receiver(s), %-21s CPU %6.1f ms per 1,000 lines   PSS %6.0f KiB in %d process(es) %s" %
                  (receivers, name, cpu, memory, procs, each))
        ratios = [r["nqx-vdd"][0] / r["gpsd"][0] for r in results]
        print("  %d receiver(s): CPU ours / gpsd's, same run: %s" % (receivers, " ".join("%.2f" % x for x in ratios)))


if __name__ == "__main__":
    main()
