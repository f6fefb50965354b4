#!/usr/bin/env python3
"""The package's checks, run inside the Debian guest (as root, under its real
systemd, by the nqx-checks unit) from the payload disk. A receiver is made in
the guest itself: dummy_hcd and g_serial give a USB CDC-ACM device whose host
side is /dev/ttyACM0 (cdc_acm, loaded only when it is plugged), and whose
gadget side /dev/ttyGS0 this script writes a second's sentences to. Opening
and closing the gadget side raises and drops the host side's DCD: a PPS
pulse, 100 ms low at the top of each second, as an active-low adapter gives.

Prints a line a check; exits 1 at the first that fails.
"""
import glob
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import urllib.request

PAYLOAD = os.path.dirname(os.path.abspath(__file__))
DELAY = 0.180
passed = 0


def check(what):
    global passed
    passed += 1
    print("check: " + what, flush=True)


def fail(what):
    print("FAIL: " + what, flush=True)
    subprocess.run(["journalctl", "-u", "nqx-vdd.service", "-u", "nqx-vdd.socket", "--no-pager", "-n", "60"])
    sys.exit(1)


def run(*args, ok=True, timeout=120):
    r = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)
    if ok and r.returncode != 0:
        fail("%s: exit %d: %s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r


def wait_for(what, predicate, limit):
    end = time.time() + limit
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    fail("%s: not within %d s" % (what, limit))


sys.path.insert(0, PAYLOAD)
from timed_receiver import epoch, ubx  # noqa: E402  (copied beside this script)


class Receiver(threading.Thread):
    """Writes each second's sentences DELAY after its top; with pulses, the
    gadget side is closed for the first 100 ms of each second."""

    def __init__(self, path="/dev/ttyGS0"):
        super().__init__(daemon=True)
        self.path = path
        self.pulses = False
        self.stop = False
        self.paused = False  # the gadget side left closed, so that its module can go

    def run(self):
        fd = None
        while not self.stop:
            second = int(time.time()) + 1
            time.sleep(max(0.0, second - time.time()))
            if self.pulses and fd is not None:
                os.close(fd)
                fd = None
                time.sleep(0.1)
            time.sleep(max(0.0, second + DELAY - time.time()))
            if self.paused:
                if fd is not None:
                    os.close(fd)
                    fd = None
                continue
            try:
                if fd is None:
                    fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                os.write(fd, epoch(second).encode())
            except OSError:
                if fd is not None:
                    os.close(fd)
                fd = None
        if fd is not None:
            os.close(fd)


class Client:
    """A gpsd client on one of the service's addresses."""

    def __init__(self, family=socket.AF_INET, host="127.0.0.1"):
        self.s = socket.socket(family, socket.SOCK_STREAM)
        self.s.settimeout(30)
        self.s.connect((host, 2947))
        self.buffer = b""
        self.seen = []

    def send(self, text):
        self.s.sendall(text.encode())

    def next(self, cls, limit=30, where=lambda j: True):
        end = time.time() + limit
        while time.time() < end:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                try:
                    j = json.loads(line)
                except ValueError:
                    continue
                self.seen.append(j)
                if j.get("class") == cls and where(j):
                    return j
            self.s.settimeout(max(0.1, end - time.time()))
            try:
                data = self.s.recv(65536)
            except socket.timeout:
                break
            if not data:
                fail("the service closed the connection while waiting for %s" % cls)
            self.buffer += data
        fail("no %s within %d s" % (cls, limit))

    def close(self):
        self.s.close()


def plug(receiver, on):
    # The gadget's module goes and comes: the device leaves the USB bus and
    # comes back, as an adapter pulled out and put in.
    if on:
        run("modprobe", "g_serial")
        wait_for("/dev/ttyGS0", lambda: os.path.exists("/dev/ttyGS0"), 30)
        receiver.paused = False
    else:
        receiver.paused = True
        time.sleep(1.5)
        run("modprobe", "-r", "g_serial")


def two_receivers(receiver):
    """Two u-blox receivers on USB at once, made with configfs on two dummy
    controllers: each gets the package's /dev/gpsN link and a reader of its
    own in the service; one unplugged (its gadget unbound) is told gone while
    the other goes on, and is served again when it comes back."""
    receiver.stop = True
    receiver.join(timeout=5)
    run("modprobe", "-r", "g_serial", ok=False)
    run("modprobe", "-r", "dummy_hcd", ok=False)
    # The service as the package leaves it, its socket started again.
    run("systemctl", "start", "nqx-vdd.socket")
    run("modprobe", "dummy_hcd", "num=2")
    run("modprobe", "libcomposite")
    if not os.path.ismount("/sys/kernel/config"):
        run("mount", "-t", "configfs", "none", "/sys/kernel/config")
    udcs = sorted(os.listdir("/sys/class/udc"))
    if len(udcs) != 2:
        fail("dummy_hcd num=2 gave controllers %s" % udcs)
    gadgets, writers = [], []
    for n, (product, udc) in enumerate(zip(("0x01a8", "0x01a9"), udcs)):
        g = "/sys/kernel/config/usb_gadget/receiver%d" % n
        os.makedirs(g + "/strings/0x409")
        for name, value in (("idVendor", "0x1546"), ("idProduct", product),
                            ("strings/0x409/manufacturer", "u-blox AG"),
                            ("strings/0x409/serialnumber", "R%d" % n)):
            with open(os.path.join(g, name), "w") as f:
                f.write(value)
        os.makedirs(g + "/configs/c.1")
        os.makedirs(g + "/functions/acm.usb0")
        os.symlink(g + "/functions/acm.usb0", g + "/configs/c.1/acm.usb0")
        with open(g + "/UDC", "w") as f:
            f.write(udc)
        port = open(g + "/functions/acm.usb0/port_num").read().strip()
        wait_for("/dev/ttyGS" + port, lambda: os.path.exists("/dev/ttyGS" + port), 30)
        gadgets.append((g, udc))
        w = Receiver("/dev/ttyGS" + port)
        w.start()
        writers.append(w)
    run("udevadm", "settle")
    links = wait_for("two /dev/gps links", lambda: sorted(glob.glob("/dev/gps[0-9]")) if
                     len(glob.glob("/dev/gps[0-9]")) == 2 else None, 30)
    watcher = Client()
    watcher.next("VERSION")
    watcher.send('?WATCH={"enable":true,"json":true};\n')
    for link in links:
        watcher.next("TPV", 60, lambda j, link=link: j.get("device") == link and j.get("mode", 0) >= 2)
    watcher.send("?DEVICES;\n")
    listed = sorted(d["path"] for d in watcher.next("DEVICES", 30, lambda j: len(j.get("devices", [])) == 2)["devices"])
    if listed != links:
        fail("DEVICES lists %s for the receivers %s" % (listed, links))
    check("two USB receivers at once, each served under its own device: %s" % ", ".join(links))
    # The first unplugged: which link it had is the one that goes.
    before = set(glob.glob("/dev/gps[0-9]"))
    with open(gadgets[0][0] + "/UDC", "w") as f:
        f.write("\n")
    gone = wait_for("a link gone", lambda: sorted(before - set(glob.glob("/dev/gps[0-9]"))) or None, 30)[0]
    stays = [l for l in links if l != gone][0]
    watcher.next("DEVICE", 30, lambda j: j.get("path") == gone and j.get("activated") == 0)
    watcher.next("TPV", 30, lambda j: j.get("device") == stays and j.get("mode", 0) >= 2)
    check("one unplugged: %s told gone, %s served on, the watcher kept" % (gone, stays))
    with open(gadgets[0][0] + "/UDC", "w") as f:
        f.write(gadgets[0][1])
    wait_for(gone + " again", lambda: os.path.exists(gone), 30)
    watcher.next("TPV", 60, lambda j: j.get("device") == gone and j.get("mode", 0) >= 2)
    check("plugged again: %s served again beside %s" % (gone, stays))
    watcher.close()
    for w in writers:
        w.stop = True
    for w in writers:
        w.join(5)
    for g, _ in gadgets:
        with open(g + "/UDC", "w") as f:
            f.write("\n")
        os.unlink(g + "/configs/c.1/acm.usb0")
        os.rmdir(g + "/configs/c.1")
        os.rmdir(g + "/functions/acm.usb0")
        os.rmdir(g + "/strings/0x409")
        os.rmdir(g)


def set_clock_status(status, max_error_us):
    """The guest kernel's word on its clock (adjtimex): status bits, maximum error."""
    import ctypes

    class Timex(ctypes.Structure):
        _fields_ = [("modes", ctypes.c_uint), ("offset", ctypes.c_long), ("freq", ctypes.c_long),
                    ("maxerror", ctypes.c_long), ("esterror", ctypes.c_long), ("status", ctypes.c_int),
                    ("pad", ctypes.c_long * 40)]
    tx = Timex()
    tx.modes = 0x0004 | 0x0008 | 0x0010  # ADJ_MAXERROR, ADJ_ESTERROR, ADJ_STATUS
    tx.maxerror, tx.esterror, tx.status = max_error_us, max_error_us // 2, status
    if ctypes.CDLL(None).adjtimex(ctypes.byref(tx)) < 0:
        fail("adjtimex: cannot set the guest's clock status")


def nav_timels(seconds_to_event):
    p = bytearray(24)
    p[8], p[9], p[10], p[11] = 2, 18, 2, 1        # from GPS, 18 s now, change from GPS: +1
    p[12:16] = int(seconds_to_event).to_bytes(4, "little", signed=True)
    p[23] = 0x03                                   # validCurrLs, validTimeToLsEvent
    return ubx(0x01, 0x26, bytes(p))


def leap_second_check(receiver):
    """A second inserted at the end of a month, announced by NAV-TIMELS, the
    guest's kernel inserting it too (STA_INS): chrony takes no sample a second
    off, is told of the leap, and samples go on after it without a hold."""
    import calendar
    receiver.stop = True
    receiver.join(timeout=5)
    midnight = calendar.timegm((2027, 2, 1, 0, 0, 0))
    run("date", "-u", "-s", "@%d" % (midnight - 30))
    set_clock_status(0x0010, 2000)  # STA_INS: the kernel inserts a second at midnight
    folder = "/tmp/leap"
    os.makedirs(folder, exist_ok=True)
    with open(folder + "/chrony.conf", "w") as f:
        f.write("refclock SHM 3 refid LEAP poll 0 precision 1e-3\nlogdir %s\nlog refclocks\n"
                "cmdport 0\nport 0\npidfile %s/chronyd.pid\n" % (folder, folder))
    chrony_log = open(folder + "/chronyd.log", "w")
    chrony = subprocess.Popen(["chronyd", "-x", "-d", "-u", "root", "-f", folder + "/chrony.conf"],
                              stdout=chrony_log, stderr=subprocess.STDOUT)
    err = open(folder + "/nqx-vdd.err", "w")
    serve = subprocess.Popen(["nqx-vdd", "serve", "live", "--port", "/dev/ttyACM0", "--listen", "127.0.0.1:2951",
                              "--shm", "3", "--time-offset", str(DELAY)], stderr=err)
    gadget = os.open("/dev/ttyGS0", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        # True UTC, second by second from the next one: ..., 23:59:59, 23:59:60, 00:00:00, ...
        first = int(time.time()) + 1
        top = time.monotonic() + (first - time.time())
        for k in range(0, 50):
            time.sleep(max(0.0, top + k + DELAY - time.monotonic()))
            posix = first + k
            if posix < midnight:
                text = epoch(posix)
                announce = nav_timels(midnight - posix)
            elif posix == midnight:
                text = epoch(midnight - 1, hms="235960.00")  # the inserted second
                announce = b""
            else:
                text = epoch(posix - 1)
                announce = b""
            try:
                os.write(gadget, announce + text.encode())
            except OSError:
                pass
    finally:
        os.close(gadget)
        serve.terminate()
        serve.wait(timeout=20)
        chrony.terminate()
        chrony.wait(timeout=20)
        err.close()
    chrony_log.close()
    if not os.path.exists(folder + "/refclocks.log"):
        fail("chronyd logged no refclock sample: " + open(folder + "/chronyd.log").read()[-600:] +
             open(folder + "/nqx-vdd.err").read()[-600:])
    rows = []
    for line in open(folder + "/refclocks.log"):
        w = line.split()
        if len(w) >= 8 and w[2] == "LEAP" and w[0][0].isdigit() and w[6] != "-":
            rows.append((w[1], w[4], float(w[6])))
    offsets = sorted(abs(r[2]) for r in rows)
    worst = offsets[-1] if offsets else 9
    # Load only makes a sample late: the median shows the time, the worst
    # must stay under a second.
    median = offsets[len(offsets) // 2] if offsets else 9
    told = [r for r in rows if r[1] == "+"]
    after = [r for r in rows if r[0].startswith("00:00")]
    said = open(folder + "/nqx-vdd.err").read()
    if worst > 1.0 or median > 0.05 or not told or len(after) < 5:
        fail("leap second: %d samples, worst %.3f s, median %.3f s, %d told of the insert, %d after it\n%s\n%s" %
             (len(rows), worst, median, len(told), len(after), rows[-30:], said))
    check("a leap second announced and inserted: chrony took %d samples, worst %.3f s off, %d with the insert "
          "announced, %d after midnight with no hold" % (len(rows), worst, len(told), len(after)))


def main():
    debs = glob.glob(os.path.join(PAYLOAD, "nqx-vdd_*.deb"))
    if len(debs) != 1:
        fail("the payload holds no nqx-vdd package: %s" % os.listdir(PAYLOAD))
    # Nothing USB is loaded: the receiver comes after the service starts.
    for module in ("cdc_acm", "usbserial"):
        if os.path.exists("/sys/module/" + module):
            fail("%s is loaded before the test plugs anything" % module)

    # A user's gpsd, its socket enabled: installing leaves it running and ours disabled.
    with open("/etc/systemd/system/gpsd.socket", "w") as f:
        f.write("[Socket]\nListenStream=127.0.0.1:2947\n[Install]\nWantedBy=sockets.target\n")
    with open("/etc/systemd/system/gpsd.service", "w") as f:
        f.write("[Service]\nExecStart=/bin/sleep infinity\n")
    run("systemctl", "daemon-reload")
    run("systemctl", "enable", "--now", "gpsd.socket")
    run("dpkg", "-i", debs[0])
    if run("systemctl", "is-enabled", "nqx-vdd.socket", ok=False).stdout.strip() == "enabled":
        fail("nqx-vdd.socket was enabled beside gpsd's")
    if run("systemctl", "is-active", "gpsd.socket", ok=False).stdout.strip() != "active":
        fail("installing stopped the user's gpsd socket")
    check("beside an enabled gpsd.socket: ours left disabled, gpsd's left running")
    run("dpkg", "-P", "nqx-vdd")
    run("systemctl", "disable", "--now", "gpsd.socket")
    os.remove("/etc/systemd/system/gpsd.socket")
    os.remove("/etc/systemd/system/gpsd.service")
    run("systemctl", "daemon-reload")

    start = time.time()
    run("dpkg", "-i", debs[0])
    check("installed with dpkg -i in %.1f s" % (time.time() - start))
    mode = os.stat("/etc/default/nqx-vdd").st_mode & 0o777
    if mode != 0o600:
        fail("/etc/default/nqx-vdd is %o: it may hold a password" % mode)
    check("/etc/default/nqx-vdd is 0600")
    if run("systemctl", "is-active", "nqx-vdd.socket", ok=False).stdout.strip() != "active":
        fail("the socket is not active after install")
    if run("systemctl", "is-active", "nqx-vdd.service", ok=False).stdout.strip() == "active":
        fail("the service runs before any client came")
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        c = Client(family, host)
        c.next("VERSION")
        c.close()
    check("socket activation on 127.0.0.1 and ::1 port 2947: the first client starts the service, VERSION")

    watcher = Client()
    watcher.next("VERSION")
    watcher.send('?WATCH={"enable":true,"json":true};\n')
    devices = watcher.next("DEVICES")
    if devices.get("devices"):
        fail("DEVICES lists a receiver where there is none: %s" % devices)
    watcher.next("WATCH")
    check("no receiver: DEVICES empty, a watcher kept")

    # A device that matches but cannot be opened (a serial port's number with
    # no port behind it) is never told active.
    os.mknod("/dev/gps5", 0o660 | 0o020000, os.makedev(4, 127))
    wait_for("the service's word on /dev/gps5", lambda: "/dev/gps5: cannot open the port /dev/gps5" in
             run("journalctl", "-u", "nqx-vdd.service", "--no-pager").stdout, 30)
    watcher.send("?DEVICES;\n")
    listed = watcher.next("DEVICES")
    told = [j for j in watcher.seen if j.get("class") == "DEVICE" and j.get("activated") not in (None, 0)]
    if listed.get("devices") or told:
        fail("a device that cannot be opened was told active: %s %s" % (listed, told))
    os.remove("/dev/gps5")
    said = [l for l in run("journalctl", "-u", "nqx-vdd.service", "--no-pager").stdout.splitlines()
            if "/dev/gps5" in l]
    check("a device that cannot be opened is not listed nor told active; said: %s" % said[-1].split(": ", 2)[-1])

    # An adapter the package does not know gets no /dev/gps link of its own...
    receiver = Receiver()
    receiver.start()
    run("modprobe", "dummy_hcd")
    run("modprobe", "g_serial")
    wait_for("/dev/ttyACM0", lambda: os.path.exists("/dev/ttyACM0"), 30)
    run("udevadm", "settle")
    if glob.glob("/dev/gps*"):
        fail("a generic USB serial device got a /dev/gps link: %s" % glob.glob("/dev/gps*"))
    check("a generic USB serial adapter gets no /dev/gps link from the package's rule")
    # ...until the user's rule names it, as the rule file says.
    with open("/etc/udev/rules.d/61-my-receiver.rules", "w") as f:
        f.write('SUBSYSTEM=="tty", ATTRS{idVendor}=="0525", ATTRS{idProduct}=="a4a7", SYMLINK+="gps9"\n')
    run("udevadm", "control", "--reload")
    run("udevadm", "trigger", "--action=add", "/sys/class/tty/ttyACM0")
    wait_for("/dev/gps9", lambda: os.path.exists("/dev/gps9"), 30)
    watcher.next("DEVICE", 60, lambda j: j.get("path") == "/dev/gps9" and j.get("activated") not in (None, 0))
    tpv = watcher.next("TPV", 60, lambda j: j.get("mode", 0) >= 2)
    check("a receiver plugged after the service started (its driver loaded only then) is served: %s %s" %
          (tpv.get("device"), tpv.get("time")))

    plug(receiver, False)
    watcher.next("DEVICE", 30, lambda j: j.get("activated") == 0)
    check("unplugged: told with activated 0, the watcher kept")
    plug(receiver, True)
    wait_for("/dev/gps9 again", lambda: os.path.exists("/dev/gps9"), 30)
    watcher.next("DEVICE", 60, lambda j: j.get("activated") not in (None, 0))
    watcher.next("TPV", 60, lambda j: j.get("mode", 0) >= 2)
    check("plugged again: served again")
    watcher.close()

    pid = run("systemctl", "show", "-p", "MainPID", "--value", "nqx-vdd.service").stdout.strip()
    run("systemctl", "kill", "-s", "KILL", "nqx-vdd.service")
    wait_for("a new service process", lambda: run("systemctl", "show", "-p", "MainPID", "--value",
                                                 "nqx-vdd.service").stdout.strip() not in ("0", pid), 30)
    c = Client()
    c.next("VERSION")
    c.send('?WATCH={"enable":true,"json":true};\n')
    c.next("TPV", 60, lambda j: j.get("mode", 0) >= 2)
    c.close()
    check("killed with SIGKILL: restarted by systemd and serving again")

    # The live page and metrics, as the settings' example turns them on.
    example = [l.split("=", 1)[1].strip().strip('"') for l in open("/etc/default/nqx-vdd")
               if l.startswith("#   NQX_VDD_VIEW_OPTIONS=")][0]
    settings = open("/etc/default/nqx-vdd").read()
    with open("/etc/default/nqx-vdd", "a") as f:
        f.write('NQX_VDD_VIEW_OPTIONS="%s"\n' % example)
    run("systemctl", "restart", "nqx-vdd.service")
    port = int(example.split()[-1])

    def metrics():
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as r:
                text = r.read().decode()
        except OSError:
            return None
        m = re.search(r'^nqx_vdd_epochs_total\{device="(/dev/gps[^"]*)"\} (\d+)$', text, re.M)
        return (m.group(1), int(m.group(2))) if m and int(m.group(2)) > 0 else None

    found = wait_for("the service's metrics", metrics, 60)
    with urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=5) as r:
        page = r.read().decode()
    if "EventSource" not in page or found[0] not in page:
        fail("the live page is not the receiver's")
    with open("/etc/default/nqx-vdd", "w") as f:
        f.write(settings)
    run("systemctl", "restart", "nqx-vdd.service")
    check("the live page and metrics under systemd, as the settings say (%s): %s at %d epochs" %
          (example, found[0], found[1]))

    # chrony reads the service's shared memory and its SOCK datagrams, with
    # the lines and the options the package documents.
    lines = [l[1:].strip() for l in open("/etc/default/nqx-vdd") if l.startswith("#   refclock ")]
    options = [l.split("=", 1)[1].strip().strip('"') for l in open("/etc/default/nqx-vdd")
               if l.startswith("#   NQX_VDD_TIME_OPTIONS=")]
    if len(lines) < 2 or not options:
        fail("/etc/default/nqx-vdd documents no refclock lines or time options")
    os.makedirs("/etc/chrony/conf.d", exist_ok=True)
    with open("/etc/chrony/conf.d/nqx-vdd.conf", "w") as f:
        f.write("\n".join(lines) + "\n")
    with open("/etc/default/nqx-vdd", "a") as f:
        f.write('NQX_VDD_TIME_OPTIONS="%s --time-offset %.3f"\n' % (options[0], DELAY))
    run("systemctl", "start", "chrony.service")
    run("systemctl", "restart", "nqx-vdd.service")
    c = Client()
    c.next("VERSION")
    c.close()

    def reach(name):
        for row in run("chronyc", "-n", "-c", "sources", ok=False).stdout.splitlines():
            f = row.split(",")
            if len(f) > 5 and f[2] == name and int(f[5], 8) != 0:
                return f
        return None
    shm = wait_for("chrony reaching the NMEA source", lambda: reach("NMEA"), 60)
    sock = wait_for("chrony reaching the GPS (SOCK) source", lambda: reach("GPS"), 60)
    said = run("journalctl", "-u", "nqx-vdd.service", "--no-pager").stdout
    if "does not take our samples" in said:
        fail("the service says chrony's socket refuses it: " + said[-500:])
    check("chronyd takes the documented lines and reaches the hardened service through SHM (reach %s) and "
          "SOCK (reach %s, in /run/nqx-vdd-time)" % (shm[5], sock[5]))

    # NTRIP credentials as a systemd credential, the caster's address allowed
    # by a drop-in; the password never in the process's command line.
    caster = socket.socket()
    caster.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    caster.bind(("127.0.0.1", 2101))
    caster.listen(4)
    caster.settimeout(60)
    os.makedirs("/etc/nqx-vdd", exist_ok=True)
    with open("/etc/nqx-vdd/ntrip-credentials", "w") as f:
        f.write("rover:s3cret-word\n")
    os.chmod("/etc/nqx-vdd/ntrip-credentials", 0o600)
    os.makedirs("/etc/systemd/system/nqx-vdd.service.d", exist_ok=True)
    with open("/etc/systemd/system/nqx-vdd.service.d/ntrip.conf", "w") as f:
        f.write("[Service]\nLoadCredential=ntrip-credentials:/etc/nqx-vdd/ntrip-credentials\n")
    settings = open("/etc/default/nqx-vdd").read()
    with open("/etc/default/nqx-vdd", "a") as f:
        f.write('NQX_VDD_NTRIP_OPTIONS="--ntrip ntrip://127.0.0.1:2101/MOUNT"\n')
    run("systemctl", "daemon-reload")
    run("systemctl", "restart", "nqx-vdd.service")
    try:
        peer, _ = caster.accept()
    except socket.timeout:
        fail("the service never reached the NTRIP caster")
    peer.settimeout(20)
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = peer.recv(4096)
        if not chunk:
            break
        request += chunk
    import base64
    if ("Basic " + base64.b64encode(b"rover:s3cret-word").decode()).encode() not in request:
        fail("the caster got no credentials from the systemd credential: %r" % request)
    pid = run("systemctl", "show", "-p", "MainPID", "--value", "nqx-vdd.service").stdout.strip()
    if b"s3cret" in open("/proc/%s/cmdline" % pid, "rb").read():
        fail("the password is in the service's command line")
    peer.close()
    caster.close()
    os.remove("/etc/systemd/system/nqx-vdd.service.d/ntrip.conf")
    with open("/etc/default/nqx-vdd", "w") as f:
        f.write(settings)
    run("systemctl", "daemon-reload")
    check("NTRIP credentials from LoadCredential= reach the caster; none in the command line")

    # PPS on the receiver's own DCD, through cdc_acm's TIOCMIWAIT: the pulse is
    # 100 ms low, so its leading edge is the one that clears the line.
    run("systemctl", "stop", "nqx-vdd.socket", "nqx-vdd.service", "chrony.service")
    receiver.pulses = True
    r = run("nqx-vdd", "time", "--port", "/dev/ttyACM0", "--pps", "dcd", "--seconds", "14", "--time-offset",
            str(DELAY), timeout=90)
    after = [float(l.split("ms after the PPS edge")[0].split()[-1]) for l in r.stdout.splitlines()
             if "ms after the PPS edge" in l]
    if len(after) < 5 or any(abs(a - DELAY * 1000) > 30 for a in after):
        fail("PPS on DCD: the edges paired are not the pulse's leading ones: %s\n%s" % (after, r.stdout))
    check("PPS on a USB CDC-ACM adapter's DCD, 100 ms low: %d edges paired, each %.0f-%.0f ms before the "
          "sentences (the clearing edge)" % (len(after), min(after), max(after)))
    receiver.pulses = False

    # The kernel's PPS line discipline attached by the program itself: its
    # /dev/pps* found, and the sentences still read through it.
    run("modprobe", "pps_ldisc")
    err = open("/tmp/kernel-dcd.err", "w")
    serve = subprocess.Popen(["nqx-vdd", "serve", "live", "--port", "/dev/ttyACM0", "--pps", "kernel-dcd",
                              "--listen", "127.0.0.1:2950"], stderr=err)
    try:
        def attached():
            for path in glob.glob("/sys/class/pps/pps*/path"):
                if open(path).read().strip() == "/dev/ttyACM0":
                    return path
            return None
        source = wait_for("a PPS source naming /dev/ttyACM0", attached, 20)
        c = socket.create_connection(("127.0.0.1", 2950), timeout=30)
        c.sendall(b'?WATCH={"enable":true,"json":true};\n')
        data, end = b"", time.time() + 30
        while b'"class":"TPV"' not in data or b'"mode":3' not in data:
            if time.time() > end:
                fail("no TPV through the PPS line discipline: %r" % data[-300:])
            data += c.recv(65536)
        c.close()
        asserts = open(os.path.join(os.path.dirname(source), "assert")).read().strip()
    finally:
        serve.terminate()
        serve.wait(timeout=20)
        err.close()
    check("--pps kernel-dcd: the line discipline attached to /dev/ttyACM0 (%s), sentences still read; "
          "edges the kernel stamped: %s (cdc_acm hands DCD to TIOCMIWAIT, not to a line discipline)" %
          (os.path.dirname(source).rsplit("/", 1)[1], asserts.split("#")[1]))

    # auto learns the delay against a clock the kernel says is synchronised.
    set_clock_status(0, 2000)
    r = run("nqx-vdd", "time", "--port", "/dev/ttyACM0", "--seconds", "26", timeout=90)
    learned = [l for l in r.stdout.splitlines() if "(learned)" in l]
    summary = [l for l in r.stdout.splitlines() if "would take it off" in l]
    if not learned or not summary:
        fail("auto learned nothing against a synchronised clock:\n" + r.stdout)
    applied = float(learned[-1].split("applies")[1].split()[0])
    if abs(applied - DELAY * 1000) > 20:
        fail("auto learned %.3f ms for a receiver %.0f ms late" % (applied, DELAY * 1000))
    check("auto against a synchronised clock (the kernel says so, maximum error 2 ms): learned %.1f ms; %s" %
          (applied, summary[0][2:].split("; ")[-1]))

    leap_second_check(receiver)
    two_receivers(receiver)

    r = run("systemd-analyze", "security", "nqx-vdd.service", ok=False)
    exposure = [l for l in r.stdout.splitlines() if "Overall exposure level" in l]
    value = float(exposure[0].split("level for nqx-vdd.service:")[1].split()[0]) if exposure else 99
    if value > 2.0:
        fail("systemd-analyze security: %s" % (exposure or r.stdout[-400:]))
    check("systemd-analyze security: exposure %.1f" % value)

    run("dpkg", "-r", "nqx-vdd")
    if os.path.exists("/usr/bin/nqx-vdd") or run("systemctl", "cat", "nqx-vdd.service", ok=False).returncode == 0:
        fail("removed, but the program or its unit is left")
    run("dpkg", "-P", "nqx-vdd")
    left = [p for p in ("/etc/default/nqx-vdd", "/usr/lib/nqx-vdd", "/usr/share/nqx-vdd",
                        "/lib/systemd/system/chrony.service.d/chrony-nqx-vdd.conf") if os.path.exists(p)]
    if run("getent", "group", "nqx-vdd-time", ok=False).returncode == 0:
        left.append("the group nqx-vdd-time")
    if left:
        fail("purged, but left: %s" % left)
    check("removed and purged: nothing left")
    receiver.stop = True
    print("%d passed, 0 failed" % passed, flush=True)


if __name__ == "__main__":
    main()
