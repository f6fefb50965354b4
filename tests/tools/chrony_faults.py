#!/usr/bin/env python3
"""Receivers whose time is wrong, each served by nqx-vdd serve live to its own
Debian chronyd (run with -x: it never touches the clock), all at once. chrony
logs every sample its refclocks take; none may be more than a second off.

  healthy     today's time: chrony takes samples within the jitter
  year-99     a date of 1999 (ddmm99): nothing reaches chrony
  rollover    today less 1024 weeks: mended, and fed as today's
  back-10s    today's time, then 10 s back: nothing after the step
  week-on     today's time, then a week on: nothing after the step
  spoofed     today's time, then the receiver's NAV-STATUS says spoofing:
              nothing after it, though the time itself never steps

Also: an NTP shared-memory segment another user made is refused in words,
and a SOCK path nobody listens on is said. Every wait is bounded.

    chrony_faults.py NQX_VDD
"""
import calendar
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chrony_time import KEY_BASE, existing_keys, fail  # noqa: E402
from timed_receiver import epoch, ubx  # noqa: E402

DELAY = 0.180
RUN = 40          # seconds each receiver is served
STEP_AT = 12      # seconds in, the stepping receivers step
WEEKS_1024 = 1024 * 7 * 86400


SCENARIOS = {
    # name: (the receiver's time for a local second s at elapsed e, whether chrony must get samples)
    "healthy": (lambda s, e: s, True),
    "year-99": (lambda s, e: s, False),
    "rollover": (lambda s, e: s - WEEKS_1024, True),
    "back-10s": (lambda s, e: s if e < STEP_AT else s - 10, True),
    "week-on": (lambda s, e: s if e < STEP_AT else s + 7 * 86400, True),
    "spoofed": (lambda s, e: s, True),
}


def nav_status_spoofing():
    """UBX-NAV-STATUS of a 3D fix whose spoofing detector says spoofing indicated."""
    payload = bytearray(16)
    payload[4] = 3                    # gpsFix: 3D
    payload[5] = 0x0D                 # gpsFixOk, week and time of week valid
    payload[7] = 2 << 3               # flags2: spoofDetState 2
    return ubx(0x01, 0x03, payload)


class Receiver(threading.Thread):
    def __init__(self, name):
        super().__init__(daemon=True)
        self.name_ = name
        self.shift, _ = SCENARIOS[name]
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self.slave = slave
        self.stop = False

    def run(self):
        start = time.time()
        while not self.stop:
            second = int(time.time()) + 1
            time.sleep(max(0.0, second + DELAY - time.time()))
            t = self.shift(second, second - start)
            try:
                year99 = time.strftime("%d%m99", time.gmtime(t)) if self.name_ == "year-99" else None
                spoofed = self.name_ == "spoofed" and second - start >= STEP_AT
                os.write(self.master, epoch(t, date=year99).encode() + (nav_status_spoofing() if spoofed else b""))
            except OSError:
                return


def free_units(n):
    keys, units = existing_keys(), []
    for unit in range(60, 250, 2):
        if KEY_BASE + unit not in keys and KEY_BASE + unit + 1 not in keys:
            units.append(unit)
            if len(units) == n:
                return units
    fail("no free NTP shared-memory units")


def chronyd(folder, unit):
    conf = os.path.join(folder, "chrony.conf")
    with open(conf, "w") as f:
        f.write("refclock SHM %d refid NMEA poll 0 precision 1e-3\n" % unit)
        f.write("refclock SOCK %s refid SOCK poll 0 precision 1e-3\n" % os.path.join(folder, "refclock.sock"))
        f.write("logdir %s\nlog refclocks\ndriftfile %s/drift\npidfile %s/chronyd.pid\n"
                "bindcmdaddress %s/chronyd.sock\ncmdport 0\nport 0\n" % (folder, folder, folder, folder))
    log = open(os.path.join(folder, "chronyd.log"), "w")
    return subprocess.Popen(["chronyd", "-x", "-d", "-u", "root", "-f", conf], stdout=log, stderr=subprocess.STDOUT)


def refclock_offsets(folder, with_times=False):
    """Each sample chrony's refclocks took: (refid, raw offset in seconds), and
    with_times when chrony took it (seconds since 1970)."""
    out = []
    try:
        with open(os.path.join(folder, "refclocks.log")) as f:
            for line in f:
                w = line.split()
                if len(w) >= 8 and w[2] in ("NMEA", "SOCK") and w[0][0].isdigit() and w[6] != "-":
                    if with_times:
                        taken = calendar.timegm(time.strptime(w[0] + " " + w[1].split(".")[0], "%Y-%m-%d %H:%M:%S"))
                        out.append((w[2], float(w[6]), taken))
                    else:
                        out.append((w[2], float(w[6])))
    except FileNotFoundError:
        pass
    return out


def shm_made_by_nobody(key):
    """A 96-byte segment, mode 0600, made and owned by nobody."""
    code = ("import ctypes,sys; r=ctypes.CDLL(None).shmget(%d, 96, 0o1000 | 0o600); sys.exit(0 if r >= 0 else 1)" % key)
    return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable, "-c",
                           code], capture_output=True).returncode == 0


def main():
    nqx = sys.argv[1]
    if shutil.which("chronyd") is None:
        fail("chronyd is not installed (scripts/setup.sh installs chrony)")
    top = tempfile.mkdtemp(prefix="nqx-chrony-faults-")
    # The chrony lines the package documents are lines chronyd takes.
    shipped = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "nqx-vdd.default")
    lines = [l[1:].strip() for l in open(shipped) if l.startswith("#   refclock ")]
    conf = os.path.join(top, "shipped.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    r = subprocess.run(["chronyd", "-p", "-f", conf], capture_output=True, text=True, timeout=30)
    if len(lines) < 2 or r.returncode != 0:
        fail("chronyd refuses the documented lines %s: %s" % (lines, r.stderr))
    print("chronyd takes the %d documented refclock lines" % len(lines), flush=True)
    names = list(SCENARIOS)
    units = free_units(len(names) + 1)
    runs, receivers = [], []
    try:
        # Another user's segment where ours would go: refused, in words.
        foreign = units[-1]
        if os.geteuid() == 0 and shm_made_by_nobody(KEY_BASE + foreign):
            master, slave = os.openpty()
            r = subprocess.run([nqx, "serve", "live", "--port", os.ttyname(slave), "--listen", "127.0.0.1:0",
                                "--shm", str(foreign)], capture_output=True, text=True, timeout=30)
            os.close(master)
            os.close(slave)
            if r.returncode == 0 or "is not ours" not in r.stderr:
                fail("a segment nobody made was used: %d %s" % (r.returncode, r.stderr))
            print("another user's segment: refused (%s)" % r.stderr.strip().split(": ", 1)[-1][:100], flush=True)
        else:
            print("another user's segment: not tried (needs root to make one as nobody)", flush=True)

        for name, unit in zip(names, units):
            folder = os.path.join(top, name)
            os.mkdir(folder)
            rx = Receiver(name)
            rx.start()
            receivers.append(rx)
            chrony = chronyd(folder, unit)
            err = open(os.path.join(folder, "nqx-vdd.err"), "w")
            serve = subprocess.Popen([nqx, "serve", "live", "--port", rx.path, "--listen", "127.0.0.1:0",
                                      "--time-offset", str(DELAY), "--time-settle", "120", "--shm", str(unit),
                                      "--chrony", os.path.join(folder, "refclock.sock")], stderr=err)
            runs.append((name, unit, folder, chrony, serve, err))
        started = time.time()
        deadline = started + RUN
        while time.time() < deadline:
            time.sleep(1)
            for name, _, folder, chrony, serve, _ in runs:
                if serve.poll() is not None:
                    fail("%s: nqx-vdd ended with %d: %s" % (name, serve.returncode,
                                                           open(os.path.join(folder, "nqx-vdd.err")).read()))
        for name, unit, folder, chrony, serve, err in runs:
            serve.terminate()
            chrony.terminate()
        for name, unit, folder, chrony, serve, err in runs:
            serve.wait(timeout=20)
            chrony.wait(timeout=20)
            err.close()
        failed = []
        for name, unit, folder, _, _, _ in runs:
            offsets = refclock_offsets(folder)
            wanted = SCENARIOS[name][1]
            worst = max((abs(o) for _, o in offsets), default=0.0)
            said = open(os.path.join(folder, "nqx-vdd.err")).read()
            words = [l for l in said.splitlines() if "time held" in l or "moved forward" in l or "integrity" in l]
            print("%-9s %3d samples reached chrony, worst %.3f s off; said: %s" %
                  (name, len(offsets), worst, words[0][8:110] if words else "-"), flush=True)
            if worst > 1.0:
                failed.append("%s: a sample %.3f s off reached chrony" % (name, worst))
            if wanted and len(offsets) < 10:
                failed.append("%s: chrony got only %d samples" % (name, len(offsets)))
            if not wanted and offsets:
                failed.append("%s: chrony got %d samples" % (name, len(offsets)))
            # A busy machine reads a sample late, never early: the median
            # shows the receiver, the worst only the load.
            offs = sorted(abs(o) for _, o in offsets)
            if name == "healthy" and offs and offs[len(offs) // 2] > 0.05:
                failed.append("healthy: the median sample is %.3f s off" % offs[len(offs) // 2])
            if name in ("back-10s", "week-on") and "stepped by" not in said:
                failed.append("%s: the jump was not said: %s" % (name, said))
            if name == "rollover" and "1024-week" not in said:
                failed.append("rollover: the mended date was not said: %s" % said)
            if name == "spoofed":
                # The receivers start within a second of the run; the
                # spoofing frame comes with the epoch of STEP_AT on.
                late = [t for _, _, t in refclock_offsets(folder, True) if t > started + STEP_AT + 2]
                if late:
                    failed.append("spoofed: %d samples reached chrony after the receiver said spoofing" % len(late))
                if "integrity spoofed" not in said or "time held: the integrity level is spoofed" not in said:
                    failed.append("spoofed: the level, or the time held for it, was not said: %s" % said)
        if failed:
            fail("; ".join(failed))

        # chrony's SOCK path with nobody there: said, once.
        rx = receivers[0]
        sock = os.path.join(top, "nobody-listens.sock")
        err_path = os.path.join(top, "nobody.err")
        with open(err_path, "w") as err:
            serve = subprocess.Popen([nqx, "serve", "live", "--port", rx.path, "--listen", "127.0.0.1:0", "--chrony",
                                      sock], stderr=err)
            end = time.time() + 20
            while time.time() < end and "does not take our samples" not in open(err_path).read():
                time.sleep(0.5)
            serve.terminate()
            serve.wait(timeout=20)
        said = open(err_path).read()
        if said.count("does not take our samples") != 1:
            fail("a SOCK path nobody listens on: %r" % said)
        print("SOCK with nobody listening: said once", flush=True)
        # auto on a clock nobody keeps (this machine's) says it cannot learn.
        clock_synchronised = "not synchronised" not in subprocess.run(
            [nqx, "time", "--port", rx.path, "--seconds", "1"], capture_output=True, text=True, timeout=30).stdout
        if not clock_synchronised and "cannot learn the receiver's delay here" not in said:
            fail("auto on an unsynchronised clock applied 0 without a word: %r" % said)
        print("auto, the clock unsynchronised: said", flush=True)
    finally:
        for rx in receivers:
            rx.stop = True
        for run in runs:
            for p in run[3:5]:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        for unit in units:
            for key in (KEY_BASE + unit, KEY_BASE + unit + 1):
                subprocess.run(["ipcrm", "-M", str(key)], capture_output=True)
        shutil.rmtree(top, ignore_errors=True)
    left = [u for u in units if KEY_BASE + u in existing_keys()]
    if left:
        fail("shared memory left behind: units %s" % left)
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
