#!/usr/bin/env python3
"""nqx-vdd serve live as a time source of Debian's chronyd (run with -x: it
never touches the clock). A receiver on a pseudo-terminal writes each second's
sentences 180 ms after the top of the local second; chrony reads our NTP
shared memory and our SOCK datagrams.

Checks: nqx-vdd time measures the delay and names the offset that takes it off;
chrony selects the source and finds the clock 180 ms fast when the
delay is not taken off, near 0 when it is; a chronyd restarted in the middle
gets samples again (SHM and SOCK); ntpshmmon reads our segment; a gpsd client
that watches with pps gets TOFF. Every wait is bounded.

    chrony_time.py NQX_VDD TIMED_RECEIVER
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DELAY = 0.180
KEY_BASE = 0x4E545030


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def existing_keys():
    keys = set()
    with open("/proc/sysvipc/shm") as f:
        next(f)
        for line in f:
            keys.add(int(line.split()[0]))
    return keys


def free_unit():
    # Shared memory is machine-wide (gpsd makes units 0-7): a unit whose
    # segment and the next one's do not exist.
    keys = existing_keys()
    for unit in range(40, 200):
        if KEY_BASE + unit not in keys and KEY_BASE + unit + 1 not in keys:
            return unit
    fail("no free NTP shared-memory unit")


class Chronyd:
    def __init__(self, folder, unit, select):
        self.folder = folder
        self.sock = os.path.join(folder, "chronyd.sock")
        conf = os.path.join(folder, "chrony.conf")
        with open(conf, "w") as f:
            f.write("refclock SHM %d refid NMEA poll 0 precision 1e-3%s\n" %
                    (unit, "" if select == "NMEA" else " noselect"))
            f.write("refclock SOCK %s refid SOCK poll 0 precision 1e-3%s\n" %
                    (os.path.join(folder, "refclock.sock"), "" if select == "SOCK" else " noselect"))
            f.write("driftfile %s/drift\npidfile %s/chronyd.pid\nbindcmdaddress %s\ncmdport 0\nport 0\n" %
                    (folder, folder, self.sock))
        self.log = open(os.path.join(folder, "chronyd.log"), "a")
        self.process = subprocess.Popen(["chronyd", "-x", "-d", "-u", "root", "-f", conf],
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def ask(self, *what):
        r = subprocess.run(["chronyc", "-h", self.sock, "-n", "-c"] + list(what),
                           capture_output=True, text=True, timeout=10)
        return [line.split(",") for line in r.stdout.splitlines()] if r.returncode == 0 else []

    def system_offset(self, reference):
        """How far the clock is fast of the selected source's time; None until it is that source."""
        rows = self.ask("tracking")
        if not rows or rows[0][1] != reference:
            return None
        return -float(rows[0][4])

    def reach(self, name):
        for row in self.ask("sources"):
            if len(row) > 5 and row[2] == name:
                return int(row[5], 8)
        return 0

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def settled(chrony, reference, want, within, limit=60):
    """Waits until the clock's offset from the source is want +- within three times in a row."""
    seen, good, end = [], 0, time.time() + limit
    while time.time() < end:
        offset = chrony.system_offset(reference)
        if offset is not None:
            seen.append(round(offset, 4))
            good = good + 1 if abs(offset - want) <= within else 0
            if good >= 3:
                return offset
        time.sleep(1)
    fail("chrony's offset from %s never settled at %.3f +- %.3f s: %s" % (reference, want, within, seen[-10:]))


def serve(nqx, port, unit, folder, offset):
    """Serving port; without a unit, no time sink at all."""
    sinks = ["--shm", str(unit), "--chrony", os.path.join(folder, "refclock.sock")] if unit is not None else []
    process = subprocess.Popen([nqx, "serve", "live", "--port", port, "--listen", "127.0.0.1:0", "--time-offset",
                                offset] + sinks, stderr=subprocess.PIPE, text=True)
    line = process.stderr.readline()
    if "serving gpsd clients on" not in line:
        fail("nqx-vdd did not start: " + line)
    address = line.split(" on ")[1].split(" from ")[0]
    return process, address


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        fail("nqx-vdd did not stop on SIGTERM")
    if process.returncode != 0:
        fail("nqx-vdd ended with %d: %s" % (process.returncode, process.stderr.read()))


def toffs_from(address, count=1, watch=b'{"enable":true,"json":true,"pps":true}'):
    host, port = address.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall(b'?WATCH=' + watch + b'\n')
        data, end = b"", time.time() + 15 + count
        while time.time() < end:
            data += s.recv(65536)
            found = []
            for line in data.split(b"\n"):
                try:
                    j = json.loads(line)
                except ValueError:
                    continue
                if j.get("class") == "WATCH" and not j.get("pps"):
                    fail("WATCH does not echo pps: %s" % j)
                if j.get("class") == "TOFF":
                    found.append(j)
            if len(found) >= count:
                return found[:count]
    fail("fewer than %d TOFF for a client watching with pps" % count)


def lateness(toff):
    return (toff["clock_sec"] - toff["real_sec"]) + (toff["clock_nsec"] - toff["real_nsec"]) / 1e9


def main():
    nqx, receiver_tool = sys.argv[1], sys.argv[2]
    if shutil.which("chronyd") is None:
        fail("chronyd is not installed (scripts/setup.sh installs chrony)")
    folder = tempfile.mkdtemp(prefix="nqx-chrony-")
    os.chmod(folder, 0o700)
    unit = free_unit()
    receiver = subprocess.Popen([sys.executable, receiver_tool, "--delay", str(DELAY), "--jitter", "0.003"],
                                stdout=subprocess.PIPE, text=True)
    port = receiver.stdout.readline().strip()
    chrony = None
    nqx_vdd = None
    try:
        # nqx-vdd time: each epoch's delay, and the offset that would take it off.
        r = subprocess.run([nqx, "time", "--port", port, "--seconds", "6"], capture_output=True, text=True, timeout=60)
        lines = r.stdout.splitlines()
        measured = [l for l in lines if "ms after the second" in l and not l.startswith("#")]
        # Advice only against a clock the kernel says is synchronised; the mean either way.
        summary = [l for l in lines if l.startswith("# ") and "epochs: first byte" in l]
        if r.returncode != 0 or len(measured) < 2 or not summary:
            fail("nqx-vdd time: exit %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
        if "would take it off" not in summary[0] and "no offset is advised" not in summary[0]:
            fail("nqx-vdd time neither advises nor says why not: " + summary[0])
        offset = float(summary[0].split("first byte ")[1].split()[0]) / 1000.0
        if abs(offset - DELAY) > 0.01:
            fail("nqx-vdd time would apply %.3f s, the receiver is %.3f s late: %s" % (offset, DELAY, summary[0]))
        print("nqx-vdd time: %d epochs measured; %s" % (len(measured), summary[0][2:]), flush=True)
        r = subprocess.run([nqx, "time", "--port", port, "--seconds", "1", "--pps", "dcd"], capture_output=True,
                           text=True, timeout=60)
        if r.returncode != 1 or "no modem lines" not in r.stderr:
            fail("--pps dcd on a pseudo-terminal: %d %s" % (r.returncode, r.stderr))

        # The delay not taken off: the clock looks 180 ms fast of the receiver.
        nqx_vdd, address = serve(nqx, port, unit, folder, "0")
        chrony = Chronyd(folder, unit, "NMEA")
        off = settled(chrony, "NMEA", DELAY, 0.015)
        print("SHM, delay left on: clock %.1f ms fast of the receiver" % (off * 1e3), flush=True)
        # A busy machine only ever makes a sample later, so the least of a few
        # is the one that shows the receiver's own delay.
        toffs = toffs_from(address, 4)
        toff = min(toffs, key=lateness)
        late = lateness(toff)
        if abs(late - DELAY) > 0.015 or any(t.get("shm") != "NTP%d" % unit for t in toffs):
            fail("TOFF: %s" % toffs)
        print("TOFF: clock %.1f ms after the receiver's second, %s" % (late * 1e3, toff["shm"]), flush=True)
        # A sentence watcher that asks for pps gets TOFF among its lines, as gpsd sends it.
        toffs_from(address, 1, b'{"enable":true,"nmea":true,"pps":true}')
        print("TOFF to an NMEA watcher with pps", flush=True)
        # Every sample of every unit for six seconds, ours picked out below: a
        # count (-n) would stop at another writer's samples.
        r = subprocess.run(["ntpshmmon", "-t", "6"], capture_output=True, text=True, timeout=30)
        # ntpshmmon names a unit by one character from '0' on.
        name = "NTP" + chr(ord("0") + unit)
        ours = [line.split() for line in r.stdout.splitlines() if line.startswith("sample " + name + " ")]
        # Late by the receiver's delay: the least late of them, as for TOFF.
        if not ours or abs(min(float(f[3]) - float(f[4]) for f in ours) - DELAY) > 0.015:
            fail("ntpshmmon does not show our samples as %s:\n%s" % (name, r.stdout))
        print("ntpshmmon reads unit %d (%s): %d samples, clock 180 ms after real" % (unit, name, len(ours)), flush=True)

        # chronyd restarted, now selecting the SOCK source: samples come again.
        chrony.stop()
        chrony = Chronyd(folder, unit, "SOCK")
        off = settled(chrony, "SOCK", DELAY, 0.015)
        end = time.time() + 30
        while chrony.reach("NMEA") == 0 and time.time() < end:
            time.sleep(1)
        if chrony.reach("NMEA") == 0:
            fail("the restarted chronyd gets nothing from the shared memory")
        print("chronyd restarted: SOCK selected, clock %.1f ms fast; SHM reached again" % (off * 1e3), flush=True)

        # The delay taken off: the receiver's time and the clock agree.
        stop(nqx_vdd)
        chrony.stop()
        nqx_vdd, address = serve(nqx, port, unit, folder, str(DELAY))
        # TOFF carries what the segment holds: the delay taken off.
        late = lateness(min(toffs_from(address, 4), key=lambda t: abs(lateness(t))))
        if abs(late) > 0.015:
            fail("TOFF with the delay taken off is %.1f ms late" % (late * 1e3))
        print("TOFF, delay taken off: %+.1f ms" % (late * 1e3), flush=True)
        for reference in ("NMEA", "SOCK"):
            chrony = Chronyd(folder, unit, reference)
            off = settled(chrony, reference, 0.0, 0.008)
            print("%s, delay taken off: clock %+.2f ms from the receiver" % (reference, off * 1e3), flush=True)
            chrony.stop()
            chrony = None
        stop(nqx_vdd)

        # No time sink: samples are read only once a client watches, and what
        # the driver held meanwhile is not told late.
        nqx_vdd, address = serve(nqx, port, None, folder, "0")
        time.sleep(3)
        toff = toffs_from(address)[0]
        age = time.time() - (toff["clock_sec"] + toff["clock_nsec"] / 1e9)
        if not 0 <= age < 2.5:
            fail("TOFF without a time sink is %.1f s old: %s" % (age, toff))
        print("TOFF without a time sink: the second began %.2f s before it came" % age, flush=True)
        stop(nqx_vdd)
    finally:
        if chrony is not None:
            chrony.stop()
        # Left running, it would read whichever terminal takes its port's name next.
        if nqx_vdd is not None and nqx_vdd.poll() is None:
            nqx_vdd.kill()
            nqx_vdd.wait()
        receiver.kill()
        receiver.wait()
        for key in (KEY_BASE + unit, KEY_BASE + unit + 1):
            subprocess.run(["ipcrm", "-M", str(key)], capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
    if KEY_BASE + unit in existing_keys():
        fail("the shared memory of unit %d is left behind" % unit)
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
