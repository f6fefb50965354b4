#!/usr/bin/env python3
"""Several sources in one service, each on its own: two receivers on
pseudo-terminals and a phone's forwarder over UDP play real logs into one
serve, while the same bytes at the same moments go to one serve per source.
Each device's reports in the shared service must equal, field for field, what
its own service gives, while another receiver's reader is killed, another is
flooded with garbage, a TCP sender connects a thousand times and sends a line
without end, and UDP datagrams flood a fifth source. gpsd's gpspipe and
Python's gps module watch the shared service: every device, each under its
own tag, or one alone.

    several_sources.py NQX_VDD
"""
import json
import os
import pty
import random
import signal
import socket
import subprocess
import sys
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import serve_testing  # noqa: E402
from report_testing import check, connectable, free_port, outcome, wait_until  # noqa: E402

import gps  # noqa: E402  (Debian's python3-gps)

DATA = os.path.join(HERE, "..", "data", "real")
LINE_GAP_S = 0.004


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Terminal:
    """A receiver: the driver opens the slave, we write the master."""

    def __init__(self):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self.slave = slave  # kept open: the terminal stays while its reader is restarted

    def write(self, data):
        try:
            os.write(self.master, data)
        except BlockingIOError:
            pass  # a flooded terminal (made non-blocking) loses what does not fit


class Datagrams:
    def __init__(self):
        self.port = free_udp_port()
        self.path = "udp://127.0.0.1:%d" % self.port
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def write(self, data):
        self.socket.sendto(data, ("127.0.0.1", self.port))


class Service:
    """One nqx-vdd serve and a client that watches every report of it."""

    def __init__(self, program, args):
        self.port = free_port()
        self.process = subprocess.Popen([program, "serve", "live", "--listen", "127.0.0.1:%d" % self.port] + args,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.stderr = []
        threading.Thread(target=lambda: self.stderr.extend(self.process.stderr), daemon=True).start()
        self.watcher = None

    def watch(self):
        check(wait_until(lambda: connectable(self.port) or self.process.poll() is not None, 60) and
              self.process.poll() is None, "serve %s listens" % self.port)
        self.watcher = serve_testing.Watcher(self.port)

    def of(self, device, kind="TPV"):
        return self.watcher.of(kind, device)

    def devices_there(self):
        """The paths DEVICES lists now, asked on a connection of its own."""
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                s.sendall(b"?DEVICES;\n")
                f = s.makefile("r")
                for _ in range(4):
                    report = json.loads(f.readline())
                    if report.get("class") == "DEVICES":
                        return sorted(d["path"] for d in report["devices"])
        except (OSError, ValueError):
            pass
        return []

    def stop(self):
        serve_testing.end(self.process)
        return self.process.returncode


def without_device(reports):
    return [{k: v for k, v in r.items() if k != "device"} for r in reports]


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                # pid (name) state ppid ...: the name may hold spaces.
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


def reader_of(hub, path):
    """The pid of the source process that reads path."""
    for child in children(hub.process.pid):
        try:
            with open("/proc/%d/cmdline" % child, "rb") as f:
                if path.encode() in f.read().split(b"\0"):
                    return child
        except OSError:
            pass
    return None


def play(log, targets, start, count):
    with open(os.path.join(DATA, log), "rb") as f:
        lines = f.readlines()[start:start + count]
    for line in lines:
        for t in targets:
            t.write(line)
        time.sleep(LINE_GAP_S)


def same_as_alone(hub, path, alone, alone_path, what):
    """Waits until the shared service has given path's device what the source
    alone gave its own service, and says whether they are equal."""
    def caught_up():
        for kind in ("TPV", "SKY"):
            mine, theirs = alone.of(alone_path, kind), hub.of(path, kind)
            if not mine or len(theirs) != len(mine) or theirs[-1].get("time") != mine[-1].get("time"):
                return False
        return True
    wait_until(caught_up, 30)
    # Nothing more on its way: the count holds a moment.
    count = len(alone.of(alone_path, "SKY"))
    wait_until(lambda: len(alone.of(alone_path, "SKY")) != count, 1)
    wait_until(caught_up, 10)
    for kind in ("TPV", "SKY"):
        mine, theirs = without_device(alone.of(alone_path, kind)), without_device(hub.of(path, kind))
        first = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b),
                     None if len(mine) == len(theirs) else min(len(mine), len(theirs)))
        if first is not None and first == min(len(mine), len(theirs)):
            mine, theirs = mine + [None], theirs + [None]
        check(len(mine) > 5 and mine == theirs,
              "%s: %s's %s equal to its own service's (%d and %d%s)" %
              (what, path, kind, len(theirs), len(mine),
               "" if first is None else ", first apart: %s / %s" % (theirs[first], mine[first])))


def main():
    program = sys.argv[1]
    receiver_a, receiver_a_alone = Terminal(), Terminal()
    receiver_b = Terminal()
    phone, phone_alone = Datagrams(), Datagrams()
    sender_port = free_port()
    sender = "tcp-listen://127.0.0.1:%d" % sender_port
    flood = Datagrams()
    hub = Service(program, ["--source", receiver_a.path, "--source", receiver_b.path + " --baud 9600",
                            "--source", phone.path, "--source", sender, "--source", flood.path])
    alone_a = Service(program, ["--port", receiver_a_alone.path, "--baud", "9600"])
    alone_phone = Service(program, ["--port", phone_alone.path])
    services = [hub, alone_a, alone_phone]
    try:
        for s in services:
            s.watch()
        everything = sorted([receiver_a.path, receiver_b.path, phone.path, sender, flood.path])
        check(wait_until(lambda: hub.devices_there() == everything, 60),
              "DEVICES lists every source once each reader runs (%s)" % hub.devices_there())
        # The same bytes to each service at the same moments.
        a_log, b_log, phone_log = ("telit-he910_gp-static-1hz.nmea", "ublox9-neom9n_gn-four-constellation-gsv.nmea",
                                   "signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea")

        def phase(start, count, trouble=None):
            players = [threading.Thread(target=play, args=(a_log, [receiver_a, receiver_a_alone], start, count)),
                       threading.Thread(target=play, args=(b_log, [receiver_b], start, count)),
                       threading.Thread(target=play, args=(phone_log, [phone, phone_alone], start, count))]
            for p in players:
                p.start()
            if trouble:
                trouble()
            for p in players:
                p.join()

        phase(0, 150)
        same_as_alone(hub, receiver_a.path, alone_a, receiver_a_alone.path, "three sources at once")
        same_as_alone(hub, phone.path, alone_phone, phone_alone.path, "three sources at once")
        check(len(hub.of(receiver_b.path)) > 5, "the second receiver is served too (%d TPV)" % len(hub.of(receiver_b.path)))

        # One receiver's reader killed mid-run: told gone, started again, the rest lose nothing.
        def kill_b():
            pid = reader_of(hub, receiver_b.path)
            check(pid is not None, "the second receiver has a reader of its own")
            if pid:
                os.kill(pid, signal.SIGKILL)
        phase(150, 150, kill_b)
        same_as_alone(hub, receiver_a.path, alone_a, receiver_a_alone.path, "a reader killed")
        same_as_alone(hub, phone.path, alone_phone, phone_alone.path, "a reader killed")
        gone = [r for r in hub.watcher.of("DEVICE") if r.get("path") == receiver_b.path and r.get("activated") == 0]
        check(len(gone) >= 1, "the killed reader's device is told gone (activated 0)")
        check(wait_until(lambda: receiver_b.path in hub.devices_there(), 30), "its reader is started again")
        check(any("/dev/" in l and "killed" in l for l in hub.stderr), "stderr says the reader was killed")

        # Garbage at full speed on one receiver, a thousand connections and a
        # line without end on the TCP source, a UDP flood on the fifth.
        def trouble():
            rng = random.Random(7)
            garbage = bytes(rng.getrandbits(8) for _ in range(1 << 16))
            flooder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            stop = time.monotonic() + 1.0
            while time.monotonic() < stop:
                receiver_b.write(garbage[:4096])
                for _ in range(50):
                    flooder.sendto(garbage[:1400], ("127.0.0.1", flood.port))
            for _ in range(1000):
                try:
                    socket.create_connection(("127.0.0.1", sender_port), timeout=1).close()
                except OSError:
                    pass
            # One sender at a time: while a storm's connection is still being
            # read, this one is refused too; it tries again.
            chunk = b"$GPGGA," + b"9" * 65536
            for _ in range(20):
                try:
                    with socket.create_connection(("127.0.0.1", sender_port), timeout=5) as endless:
                        for _ in range(256):  # 16 MB, no newline
                            endless.sendall(chunk)
                    break
                except OSError:
                    continue
        os.set_blocking(receiver_b.master, False)
        phase(300, 150, trouble)
        os.set_blocking(receiver_b.master, True)
        same_as_alone(hub, receiver_a.path, alone_a, receiver_a_alone.path, "floods and garbage beside it")
        same_as_alone(hub, phone.path, alone_phone, phone_alone.path, "floods and garbage beside it")
        check(hub.process.poll() is None, "the service runs on")
        check(sorted(hub.devices_there()) == everything, "every source still listed (%s)" % hub.devices_there())

        # gpsd's own clients: gpspipe sees every device under its own tag,
        # Python's gps module watching one device sees that one alone.
        pipe = subprocess.Popen(["stdbuf", "-o0", "gpspipe", "-w", "127.0.0.1:%d" % hub.port],
                                stdout=subprocess.PIPE, text=True)
        session = gps.gps(host="127.0.0.1", port=str(hub.port))
        session.send('?WATCH={"enable":true,"json":true,"device":"%s"}' % phone.path)
        seen_by_pipe = set()
        threading.Thread(target=lambda: [seen_by_pipe.add(json.loads(l).get("device")) for l in pipe.stdout
                                         if l.startswith('{"class":"TPV"')], daemon=True).start()
        seen_by_session = []

        def session_reads():
            try:
                while session.read() == 0:
                    r = json.loads(session.response)
                    if r.get("class") in ("TPV", "SKY"):
                        seen_by_session.append(r.get("device"))
            except (OSError, TypeError, ValueError):
                pass  # closed under it

        threading.Thread(target=session_reads, daemon=True).start()
        player = threading.Thread(target=phase, args=(450, 100))
        player.start()
        check(wait_until(lambda: {receiver_a.path, receiver_b.path, phone.path} <= seen_by_pipe, 60),
              "gpspipe -w sees each receiver's TPV under its device (%s)" % sorted(d or "" for d in seen_by_pipe))
        player.join()
        check(wait_until(lambda: len(seen_by_session) > 5, 30), "the gps module watching one device gets its reports")
        check(set(seen_by_session) == {phone.path}, "and that device's alone (%s)" % sorted(set(seen_by_session)))
        pipe.terminate()
        pipe.wait()
        session.close()
        with socket.create_connection(("127.0.0.1", hub.port), timeout=5) as s:
            s.sendall(b'?WATCH={"enable":true,"device":"/dev/none"};\n')
            f = s.makefile("r")
            answers = [json.loads(f.readline()) for _ in range(2)]
        check(answers[1].get("class") == "ERROR", "a device not served is an ERROR (%s)" % answers[1])
    finally:
        codes = [s.stop() for s in services]
    check(codes[0] == 0, "the service ends cleanly on SIGTERM (%s)" % codes[0])
    check(children(hub.process.pid) == [], "and its readers with it")
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
