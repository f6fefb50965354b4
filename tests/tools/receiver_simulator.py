#!/usr/bin/env python3
"""A receiver on a pseudo-terminal that answers configuration as the families
do, written from the makers' public documents: u-blox generation 9 (VALGET,
VALSET in RAM, BBR and flash layers), u-blox 8 and older (CFG messages, CFG-CFG),
MediaTek (PMTK). It sends NMEA at its rate, in the sentences its settings
enable, at its port's speed: when the terminal is set to another speed it sends
noise and takes nothing, as a real line would. It keeps every message it was
sent. Its u-blox 7 and 8 answers start from real frames of recorded logs.

Faults: nak (names refused), silent (names never answered), reboot (names
after which it restarts: its RAM is lost, its saved settings come back).
Names are a message ("CFG-NAV5", "CFG-VALSET", "PMTK220") or, for VALSET, a
key in hex ("0x30210001").

    receiver_simulator.py --family ubx9 [--speed 38400] [--seconds N]
"""
import argparse
import copy
import os
import select
import struct
import sys
import termios
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
REAL = os.path.join(HERE, "..", "data", "real")
sys.path.insert(0, HERE)
from timed_receiver import sentence, ubx  # noqa: E402

SPEEDS = {getattr(termios, "B%d" % s): s for s in (4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600)}


def real_frame(log, cls, msg_id, first_byte=None):
    """The payload of the first checksum-good frame of that class and id in a recorded log."""
    with open(os.path.join(REAL, log), "rb") as f:
        data = f.read()
    at = 0
    while True:
        at = data.find(b"\xb5\x62" + bytes([cls, msg_id]), at)
        if at < 0:
            raise LookupError("no %02x %02x in %s" % (cls, msg_id, log))
        n = data[at + 4] | data[at + 5] << 8
        frame = data[at:at + 8 + n]
        if len(frame) == 8 + n and ubx(cls, msg_id, frame[6:6 + n]) == frame and \
                (first_byte is None or frame[6] == first_byte):
            return bytearray(frame[6:6 + n])
        at += 1


def text_field(s, size):
    return s.encode().ljust(size, b"\0")


# ---- u-blox generation 9: configuration keys ----

def key_size(key):
    return {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}[key >> 28 & 7]


def gen9_defaults(speed, timing):
    keys = {0x30210001: 1000, 0x30210002: 1, 0x20110021: 0,
            0x1031001f: 1, 0x10310020: 1, 0x10310021: 1, 0x10310022: 1, 0x10310024: 1, 0x10310025: 1,
            0x40520001: speed, 0x40530001: 38400, 0x10740002: 1, 0x10760002: 1, 0x10780002: 1,
            0x20930001: 41, 0x20930031: 0,
            0x20050023: 0, 0x20050030: 1, 0x40050002: 1000000, 0x40050003: 1000000, 0x40050004: 0,
            0x40050005: 100000, 0x10050007: 1, 0x1005000b: 1}
    nmea_i2c = {"GGA": 0x209100ba, "GLL": 0x209100c9, "GSA": 0x209100bf, "GSV": 0x209100c4, "RMC": 0x209100ab,
                "VTG": 0x209100b0, "GST": 0x209100d3, "ZDA": 0x209100d8, "GNS": 0x209100b5}
    ubx_i2c = [0x20910006, 0x20910015, 0x2091001a, 0x20910345, 0x20910060, 0x2091017d, 0x20910359]
    for name, base in nmea_i2c.items():
        for port in range(5):
            keys[base + port] = 1 if name in ("GGA", "GLL", "GSA", "GSV", "RMC", "VTG") else 0
    for base in ubx_i2c:
        for port in range(5):
            keys[base + port] = 0
    if timing:
        keys.update({0x20030001: 0, 0x20030002: 0, 0x40030009: 0, 0x4003000a: 0, 0x4003000b: 0, 0x4003000f: 0,
                     0x40030010: 0, 0x40030011: 0})
    return keys


# ---- u-blox 8 and older: CFG messages ----

def m8_defaults(speed):
    prt = real_frame("ublox7-gr701w_gp-ubx-pubx-mixed.nmea", 0x06, 0x00)   # UART1: 9600, in 7, out 3
    struct.pack_into("<I", prt, 8, speed)
    usb = bytearray(prt)
    usb[0] = 3
    m = {("PRT", 1): prt, ("PRT", 3): usb,
         ("RATE",): bytearray(struct.pack("<HHH", 1000, 1, 1)),
         ("NAV5",): bytearray(struct.pack("<HBB", 0xFFFF, 0, 3) + bytes(32)),
         ("GNSS",): real_frame("ublox8-gn803g_gn-ubx-garbage-mixed.nmea", 0x06, 0x3E),
         ("NMEA",): bytearray(bytes([0, 0x41, 0, 0x02]) + bytes(5) + bytes([0, 0, 1]) + bytes(8)),
         ("TP5",): bytearray(struct.pack("<BBHhhIIIIiI", 0, 1, 0, 50, 0, 1000000, 1000000, 0, 100000, 0, 0x77)),
         ("TMODE3",): bytearray(40)}
    for cls, mid in [(0xF0, i) for i in (0, 1, 2, 3, 4, 5, 7, 8, 0x0D)] + \
            [(1, 7), (1, 0x35), (1, 3), (1, 0x43), (1, 0x26), (0x0D, 1), (0x0A, 0x38), (0x0A, 9)]:
        on = 1 if cls == 0xF0 and mid in (0, 1, 2, 3, 4, 5) else 0
        m[("MSG", cls, mid)] = bytearray([cls, mid, 0, on, 0, on, on, 0])
    return m


M8_NAMES = {0x00: "PRT", 0x01: "MSG", 0x08: "RATE", 0x09: "CFG", 0x17: "NMEA", 0x24: "NAV5", 0x31: "TP5",
            0x3E: "GNSS", 0x71: "TMODE3"}
M8_LENGTHS = {"RATE": 6, "NAV5": 36, "NMEA": 20, "TP5": 32, "TMODE3": 40, "PRT": 20}
NMEA_IDS = {0: "GGA", 1: "GLL", 2: "GSA", 3: "GSV", 4: "RMC", 5: "VTG", 7: "GST", 8: "ZDA", 0x0D: "GNS"}
PMTK_FIELDS = {"GLL": 0, "RMC": 1, "VTG": 2, "GGA": 3, "GSA": 4, "GSV": 5, "GST": 7, "ZDA": 17}


class Simulator:
    def __init__(self, family, speed=None, nak=(), silent=(), reboot=(), timing=False):
        self.family = family
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self.slave = slave  # kept open: its settings are the line's
        default = {"ubx9": 38400, "ubx8": 9600, "mtk": 9600}[family]
        self.speed = speed or default
        self.set_line(self.speed)
        self.nak, self.silent, self.reboot = set(nak), set(silent), set(reboot)
        self.lock = threading.Lock()
        self.received = []      # (name, bytes) of every message that came at the right speed
        self.changes = []       # names of the writes that changed something
        self.noise = 0          # bytes that came at another speed
        self.reboots = 0
        if family == "ubx9":
            self.ram = gen9_defaults(self.speed, timing)
        elif family == "ubx8":
            self.ram = m8_defaults(self.speed)
        else:
            self.ram = {"rate": 1000, "outputs": [0, 1, 1, 1, 1, 1] + [0] * 13, "speed": self.speed}
        self.saved = copy.deepcopy(self.ram)
        self.pending = bytearray()
        self.running = True
        self.stopped = threading.Event()
        self.threads = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._send, daemon=True)]
        for t in self.threads:
            t.start()

    def set_line(self, speed):
        """The terminal as the receiver's own side leaves it (the driver may change it)."""
        code = {v: k for k, v in SPEEDS.items()}[speed]
        attrs = termios.tcgetattr(self.slave)
        attrs[4] = attrs[5] = code
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)

    def line_speed(self):
        return SPEEDS.get(termios.tcgetattr(self.slave)[5], 0)

    def close(self):
        self.running = False
        self.stopped.set()
        for t in self.threads:
            t.join(timeout=5)
        os.close(self.master)
        os.close(self.slave)

    # ---- what it sends ----

    def write(self, data):
        if self.line_speed() != self.speed:
            data = bytes(b ^ 0x5A for b in data)  # what another speed makes of it
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def period_ms(self):
        if self.family == "ubx9":
            return self.ram[0x30210001] * self.ram[0x30210002]
        if self.family == "ubx8":
            meas, nav, _ = struct.unpack_from("<HHH", self.ram[("RATE",)])
            return meas * nav
        return self.ram["rate"]

    def enabled(self, name):
        if self.family == "ubx9":
            bases = {"GGA": 0x209100ba, "RMC": 0x209100ab, "GSA": 0x209100bf}
            return self.ram[0x10740002] and self.ram[bases[name] + 1]
        if self.family == "ubx8":
            mid = {v: k for k, v in NMEA_IDS.items()}[name]
            out = struct.unpack_from("<H", self.ram[("PRT", 1)], 14)[0]
            return (out & 2) and self.ram[("MSG", 0xF0, mid)][2 + 1]
        return self.ram["outputs"][PMTK_FIELDS[name]]

    def _send(self):
        while self.running:
            t = time.time()
            g = time.gmtime(t)
            hms = time.strftime("%H%M%S", g) + ".%02d" % int((t % 1) * 100)
            date = time.strftime("%d%m%y", g)
            lines = ""
            with self.lock:
                if self.enabled("RMC"):
                    lines += sentence("GNRMC,%s,A,5050.79800,N,00421.16800,E,0.1,,%s,,,A" % (hms, date))
                if self.enabled("GGA"):
                    lines += sentence("GNGGA,%s,5050.79800,N,00421.16800,E,1,09,0.9,80.0,M,46.0,M,," % hms)
                if self.enabled("GSA"):
                    lines += sentence("GNGSA,A,3,02,05,07,09,13,15,18,20,30,,,,1.6,0.9,1.3")
                period = self.period_ms()
            if lines:
                self.write(lines.encode())
            self.stopped.wait(max(period, 50) / 1000.0)

    # ---- what it takes ----

    def _read(self):
        while self.running:
            if not select.select([self.master], [], [], 0.1)[0]:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                time.sleep(0.01)
                continue
            if self.line_speed() != self.speed:
                with self.lock:
                    self.noise += len(chunk)
                continue
            self.pending += chunk
            self._take()

    def _take(self):
        while self.pending:
            p = self.pending
            if p[0] == 0xB5:
                if len(p) < 6:
                    return
                n = p[4] | p[5] << 8
                if len(p) < 8 + n:
                    return
                frame = bytes(p[:8 + n])
                del p[:8 + n]
                if ubx(frame[2], frame[3], frame[6:6 + n]) == frame:
                    self._ubx(frame[2], frame[3], frame[6:6 + n])
            elif p[0] == ord("$"):
                end = p.find(b"\n")
                if end < 0:
                    return
                line = bytes(p[:end]).decode("ascii", "replace").strip()
                del p[:end + 1]
                body, _, checksum = line[1:].partition("*")
                if sentence(body).strip() == line:
                    self._nmea(body)
            else:
                del p[:1]

    def _answer(self, cls, mid, payload):
        self.write(ubx(cls, mid, payload))

    def _ack(self, cls, mid, good=True):
        self.write(ubx(0x05, 0x01 if good else 0x00, bytes([cls, mid])))

    def _record(self, name, data):
        with self.lock:
            self.received.append((name, bytes(data)))

    def _fault(self, names):
        if self.nak & names:
            return "nak"
        if self.silent & names:
            return "silent"
        return None

    def _restart(self):
        """A reboot: RAM lost, the saved settings back, a moment of silence, the banner."""
        with self.lock:
            self.ram = copy.deepcopy(self.saved)
            self.reboots += 1
        time.sleep(0.2)
        self.write(sentence("GNTXT,01,01,02,u-blox AG - www.u-blox.com").encode())

    def _moved(self, speed):
        """A new speed: the answer went at the old one; from now on the new."""
        time.sleep(0.05)
        with self.lock:
            self.speed = speed

    def _ubx(self, cls, mid, payload):
        if (cls, mid) == (0x0A, 0x04) and not payload:
            self._record("MON-VER", payload)
            if self.family == "ubx9":
                ext = [text_field(e, 30) for e in ("ROM BASE 0x118B2060", "FWVER=HPG 1.32", "PROTVER=27.31",
                                                   "MOD=ZED-F9P", "GPS;GLO;GAL;BDS")]
                self._answer(0x0A, 0x04, text_field("EXT CORE 1.00 (61ce84)", 30) + text_field("00190000", 10) +
                             b"".join(ext))
            elif self.family == "ubx8":
                self._answer(0x0A, 0x04, bytes(real_frame("ublox7-gr701w_gp-ubx-pubx-mixed.nmea", 0x0A, 0x04)))
            return
        if cls != 0x06:
            return
        if self.family == "ubx9" and mid in (0x8A, 0x8B):
            self._valset(payload) if mid == 0x8A else self._valget(payload)
        elif self.family == "ubx8" and mid in M8_NAMES:
            self._cfg(mid, payload)

    def _valget(self, payload):
        self._record("CFG-VALGET", payload)
        keys = [struct.unpack_from("<I", payload, at)[0] for at in range(4, len(payload), 4)]
        fault = self._fault({"CFG-VALGET"})
        if fault == "silent":
            return
        with self.lock:
            known = all(k in self.ram for k in keys)
            out = bytes([1, payload[1], 0, 0])
            for k in keys if known else ():
                out += struct.pack("<I", k) + (self.ram[k] & (1 << 8 * key_size(k)) - 1).to_bytes(key_size(k), "little")
        if known and fault is None:
            self._answer(0x06, 0x8B, out)
        self._ack(0x06, 0x8B, known and fault is None)

    def _valset(self, payload):
        self._record("CFG-VALSET", payload)
        layers = payload[1]
        items, at = [], 4
        while at + 4 <= len(payload):
            k = struct.unpack_from("<I", payload, at)[0]
            n = key_size(k)
            items.append((k, int.from_bytes(payload[at + 4:at + 4 + n], "little", signed=False)))
            at += 4 + n
        names = {"CFG-VALSET"} | {"0x%08x" % k for k, _ in items}
        fault = self._fault(names)
        if fault == "silent":
            return
        with self.lock:
            known = all(k in self.ram for k, _ in items)
            if fault is None and known:
                for k, v in items:
                    if layers & 1:
                        self.ram[k] = v & 0xFFFFFFFF
                    if layers & 6:
                        self.saved[k] = v & 0xFFFFFFFF
                self.changes.append(("VALSET", layers, tuple(items)))
        self._ack(0x06, 0x8A, fault is None and known)
        if fault is None and known and layers & 1 and self.reboot & names:
            self._restart()
        elif fault is None and known and layers & 1:
            for k, v in items:
                if k == 0x40520001 and v != self.speed:
                    self._moved(v)

    def _cfg(self, mid, payload):
        name = M8_NAMES[mid]
        self._record("CFG-" + name, payload)
        if name == "MSG":
            key = ("MSG", payload[0], payload[1]) if len(payload) >= 2 else None
        elif name == "PRT":
            key = ("PRT", payload[0]) if payload else None
        elif name == "TP5":
            key = ("TP5",)
        else:
            key = (name,)
        if name == "CFG":
            key = None
        poll = name != "CFG" and (len(payload) == 0 or (name == "MSG" and len(payload) == 2) or
                                 (name in ("PRT", "TP5") and len(payload) == 1))
        # Faults are the changes': a poll is answered.
        fault = None if poll else self._fault({"CFG-" + name})
        if fault == "silent":
            return
        with self.lock:
            known = key is None or key in self.ram
            if poll and known and fault is None:
                answer = bytes(self.ram[key])
            elif not poll and fault is None and known:
                if name == "CFG":
                    save = struct.unpack_from("<I", payload, 4)[0]
                    if save:
                        self.saved = copy.deepcopy(self.ram)
                elif name == "MSG" and len(payload) == 8:
                    self.ram[key] = bytearray(payload)
                elif name == "MSG" and len(payload) == 3:
                    self.ram[key][2 + 1] = payload[2]
                elif name != "MSG":
                    if name in M8_LENGTHS and len(payload) != M8_LENGTHS[name]:
                        known = False
                    else:
                        if name == "NAV5":
                            mask = struct.unpack_from("<H", payload)[0]
                            old = self.ram[key]
                            payload = bytes(old[:2]) + (payload[2:3] if mask & 1 else old[2:3]) + bytes(old[3:])
                        self.ram[key] = bytearray(payload)
                if known:
                    self.changes.append(("CFG-" + name, bytes(payload)))
        if poll and known and fault is None:
            self._answer(0x06, mid, answer)
        self._ack(0x06, mid, known and fault is None)
        if not poll and known and fault is None:
            if self.reboot & {"CFG-" + name}:
                self._restart()
            elif name == "PRT" and payload[0] == 1:
                speed = struct.unpack_from("<I", payload, 8)[0]
                if speed != self.speed:
                    self._moved(speed)

    def _nmea(self, body):
        fields = body.split(",")
        command = fields[0]
        self._record(command, body.encode())
        if not command.startswith("PMTK") or self.family != "mtk":
            return
        fault = self._fault({command})
        if fault == "silent":
            return
        number = command[4:]
        flag = 0 if fault == "nak" else 3
        if command == "PMTK605":
            self.write(sentence("PMTK705,AXN_2.31_3339_13101700,5632,PA6H,1.0").encode())
            return
        if command == "PMTK400":
            self.write(sentence("PMTK500,%d,0,0,0,0" % self.ram["rate"]).encode())
            return
        if command == "PMTK414":
            self.write(sentence("PMTK514," + ",".join(str(r) for r in self.ram["outputs"])).encode())
            return
        with self.lock:
            if command == "PMTK220" and flag == 3:
                self.ram["rate"] = int(fields[1])
                self.changes.append((command, body))
            elif command == "PMTK314" and flag == 3:
                rates = [int(x) for x in fields[1:]]
                if len(rates) != 19:
                    flag = 1
                else:
                    self.ram["outputs"] = rates
                    self.changes.append((command, body))
            elif command == "PMTK251":
                self.changes.append((command, body))
                threading.Thread(target=self._moved, args=(int(fields[1]),), daemon=True).start()
                return  # no answer
        self.write(sentence("PMTK001,%s,%d" % (number, flag)).encode())
        if flag == 3 and self.reboot & {command}:
            self._restart()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--family", choices=("ubx9", "ubx8", "mtk"), required=True)
    p.add_argument("--speed", type=int)
    p.add_argument("--seconds", type=float, default=3600)
    a = p.parse_args()
    sim = Simulator(a.family, a.speed)
    print(sim.path, flush=True)
    time.sleep(a.seconds)
    sim.close()


if __name__ == "__main__":
    main()
