#!/usr/bin/env python3
"""RTK corrections from an NTRIP caster to a receiver, through nqx-vdd serve
live: Debian's rtklib str2str as the caster (NTRIP 1.0) serving the RTCM3
frames of a recorded log, and a small caster of our own for a VRS mount point
(NTRIP 2.0, chunked, wants the rover's position) and for wrong answers. The
receiver is a pseudo-terminal: it records every byte nqx-vdd writes while it
sends NMEA of its own, which a gpsd client watches.

    ntrip_corrections.py NQX_VDD
"""
import json
import os
import socket
import subprocess
import sys
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "real")
sys.path.insert(0, HERE)
import binary_frames  # noqa: E402
from report_testing import check, connectable, free_port, outcome, wait_until  # noqa: E402


def frames_of(path):
    with open(path, "rb") as f:
        data = f.read()
    return [u for k, u in binary_frames.units(data) if k == "rtcm3"]


def epochs_of(path):
    """The log's NMEA sentences grouped into epochs by their RMC."""
    with open(path, "rb") as f:
        data = f.read()
    epochs, current = [], []
    for kind, unit in binary_frames.units(data):
        if kind != "nmea":
            continue
        current.append(unit)
        if unit[3:6] == b"RMC":
            epochs.append(current)
            current = []
    return epochs


class Receiver:
    """A pseudo-terminal receiver: what is written to it is kept; it sends
    epochs of NMEA when told."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        self.lock = threading.Lock()
        self.running = True
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while self.running:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                time.sleep(0.01)
                continue
            with self.lock:
                self.received += chunk

    def bytes(self):
        with self.lock:
            return bytes(self.received)

    def send_epochs(self, epochs, rate_hz=20):
        for epoch in epochs:
            os.write(self.master, b"".join(line + b"\r\n" for line in epoch))
            time.sleep(1.0 / rate_hz)

    def close(self):
        self.running = False
        os.close(self.master)
        os.close(self.slave)


class Watcher:
    """A gpsd client watching JSON: the TPVs it got."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.sendall(b'?WATCH={"enable":true,"json":true};\n')
        self.objects = []
        self.buffer = b""
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            self.buffer += chunk
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                try:
                    self.objects.append(json.loads(line))
                except ValueError:
                    pass

    def of(self, cls):
        return [o for o in list(self.objects) if o.get("class") == cls]


def serve(program, receiver, ntrip, listen, env=None, extra=()):
    return subprocess.Popen([program, "serve", "live", "--port", receiver.path, "--listen", "127.0.0.1:%d" % listen,
                             "--ntrip", ntrip] + list(extra), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=dict(os.environ, **(env or {})))


class Stderr:
    def __init__(self, process):
        self.lines = []
        threading.Thread(target=self._read, args=(process,), daemon=True).start()

    def _read(self, process):
        for line in process.stderr:
            self.lines.append(line.decode("utf-8", "replace").rstrip())

    def text(self):
        return "\n".join(self.lines)


def start_str2str(port, stream):
    """rtklib's caster fed the stream, paced as a base station sends it."""
    caster = subprocess.Popen(["str2str", "-out", "ntripc://u1:p1@:%d/MNT" % port], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def feed():
        try:
            while caster.poll() is None:
                for i in range(0, len(stream), 400):
                    caster.stdin.write(stream[i:i + 400])
                    caster.stdin.flush()
                    time.sleep(0.02)
        except (BrokenPipeError, ValueError, OSError):
            pass

    threading.Thread(target=feed, daemon=True).start()
    return caster


def in_order(got_frames, sent):
    """The received frames, joined, are a stretch of the (cyclic) sent stream:
    every frame whole, none lost, none repeated, in order."""
    stream = b"".join(sent)
    got = b"".join(got_frames)
    if not got:
        return False, "no frames"
    if got in stream * (len(got) // len(stream) + 2):
        return True, ""
    # Where the stretch breaks, for the message.
    cyclic = stream * (len(got) // len(stream) + 2)
    best, start = 0, cyclic.find(got_frames[0])
    while start >= 0:
        at, k = start, 0
        while k < len(got_frames) and cyclic[at:at + len(got_frames[k])] == got_frames[k]:
            at += len(got_frames[k])
            k += 1
        best = max(best, k)
        start = cyclic.find(got_frames[0], start + 1)
    return False, "the %d frames received are not a stretch of the frames sent: the first %d are" % (
        len(got_frames), best)


def received_units(receiver):
    return list(binary_frames.units(receiver.bytes()))


def real_caster(program, frames, epochs):
    stream = b"".join(frames)
    caster_port, listen = free_port(), free_port()
    caster = start_str2str(caster_port, stream)
    receiver = Receiver()
    check(wait_until(lambda: connectable(caster_port), 10), "str2str listens")
    # The password from the environment, not the command line.
    server = serve(program, receiver, "ntrip://u1@127.0.0.1:%d/MNT" % caster_port, listen,
                   env={"NQX_VDD_NTRIP_PASSWORD": "p1"})
    err = Stderr(server)
    try:
        check(wait_until(lambda: connectable(listen), 10), "nqx-vdd listens")
        watcher = Watcher(listen)
        check(wait_until(lambda: watcher.of("DEVICES")), "the watcher is told the devices")
        sender = threading.Thread(target=receiver.send_epochs, args=(epochs,))
        sender.start()

        def frame_count():
            return sum(1 for k, _ in received_units(receiver) if k == "rtcm3")

        check(wait_until(lambda: frame_count() >= 60), "60 frames reach the receiver (got %d)" % frame_count())
        units = received_units(receiver)
        got = [u for k, u in units if k == "rtcm3"]
        others = [u for k, u in units if k != "rtcm3"]
        ok, why = in_order(got, frames)
        check(ok, "the frames reach the receiver whole and in order: " + why)
        if not ok:
            server.terminate()
            server.wait(timeout=30)
            time.sleep(0.2)
            print(err.text())
        # Up to a frame still being written, every byte is in a whole frame.
        written = receiver.bytes()
        in_frames = sum(len(f) for f in got)
        end = written.rfind(got[-1]) + len(got[-1]) if got else 0
        tail = written[end:]
        check(in_frames == end and (not tail or (tail[0] == 0xD3 and len(tail) < 1029)),
              "nothing but frames is written: %d of %d bytes in frames, %r" % (in_frames, len(written), others[:2]))

        # The caster restarts: corrections resume within the wait.
        caster.kill()
        caster.wait()
        before = frame_count()
        caster = start_str2str(caster_port, stream)
        check(wait_until(lambda: frame_count() >= before + 30, 30),
              "corrections resume after the caster restarts (%d frames before, %d after)" % (before, frame_count()))
        check("connecting again" in err.text(), "the drop is told: " + err.text()[-300:])
        sender.join()
        # The receiver's own epochs, all of them, to the watcher meanwhile.
        times = {e[0].split(b",")[1] for e in epochs}
        check(wait_until(lambda: len(watcher.of("TPV")) >= len(epochs) - 1, 20),
              "every epoch reaches the client while corrections are written (%d TPVs of %d epochs)" % (
                  len(watcher.of("TPV")), len(epochs)))
        check("p1" not in err.text(), "the password is never logged")
        print("str2str: %d frames written in order, %d TPVs; %s" % (frame_count(), len(watcher.of("TPV")),
                                                                   err.lines[:1]))
    finally:
        server.terminate()
        server.wait(timeout=30)
        caster.kill()
        caster.wait()
        receiver.close()


def own_caster(program, frames, epochs, scratch):
    stream = b"".join(frames)
    port = free_port()
    gga_log = os.path.join(scratch, "gga.log")
    caster = subprocess.Popen([sys.executable, os.path.join(HERE, "ntrip_caster.py"), str(port),
                               os.path.join(scratch, "stream.bin"), "--user", "rover", "--password", "s3cret",
                               "--gga-log", gga_log], stdout=subprocess.PIPE)
    caster.stdout.readline()
    try:
        # The source table.
        table = subprocess.run([program, "ntrip", "--sourcetable", "ntrip://127.0.0.1:%d" % port],
                               capture_output=True, text=True, timeout=30)
        check(table.returncode == 0 and "VRS" in table.stdout and "position (GGA)" in table.stdout,
              "the source table lists the mount points: " + table.stdout + table.stderr)

        # A VRS mount point streams once it has our position.
        receiver = Receiver()
        listen = free_port()
        credentials = os.path.join(scratch, "credentials")
        with open(credentials, "w") as f:
            f.write("rover:s3cret\n")
        server = serve(program, receiver, "ntrip://127.0.0.1:%d/VRS" % port, listen,
                       extra=["--ntrip-credentials", credentials, "--ntrip-gga", "1"])
        err = Stderr(server)
        try:
            threading.Thread(target=receiver.send_epochs, args=(epochs,), daemon=True).start()
            check(wait_until(lambda: sum(1 for k, _ in received_units(receiver) if k == "rtcm3") >= 30),
                  "a VRS mount point's frames reach the receiver after our position went up: " + err.text())
            got = [u for k, u in received_units(receiver) if k == "rtcm3"]
            ok, why = in_order(got, frames)
            check(ok, "the chunked stream's frames are whole and in order: " + why)
            if not ok:
                server.terminate()
                server.wait(timeout=30)
                time.sleep(0.2)
                print(err.text())
            with open(gga_log) as f:
                sent = [l for l in f.read().splitlines() if l.startswith("$GPGGA")]
            check(len(sent) >= 1, "our position went up as GGA")
            if sent:
                fields = sent[0].split(",")
                lat = int(fields[2][:2]) + float(fields[2][2:]) / 60
                check(abs(lat - 39.79) < 0.05, "the GGA holds the receiver's position: " + sent[0])
                body, _, checksum = sent[0][1:].partition("*")
                x = 0
                for c in body.encode():
                    x ^= c
                check(checksum == "%02X" % x, "the GGA's checksum holds: " + sent[0])
        finally:
            server.terminate()
            server.wait(timeout=30)
            receiver.close()

        # Wrong answers: a clear message, a wait, no crash and no busy loop.
        cases = [("ntrip://rover:wrong@127.0.0.1:%d/VRS" % port, "refused the credentials (401)"),
                 ("ntrip://rover:s3cret@127.0.0.1:%d/NOPE" % port, "no such mount point (404)"),
                 ("ntrip://rover:s3cret@127.0.0.1:%d/HTML" % port, "web page"),
                 ("ntrip://rover:s3cret@127.0.0.1:%d/JUNK" % port, "not NTRIP"),
                 ("ntrip://rover:s3cret@127.0.0.1:%d/VRS" % free_port(), "cannot connect")]
        for url, message in cases:
            receiver = Receiver()
            server = serve(program, receiver, url, free_port())
            err = Stderr(server)
            try:
                check(wait_until(lambda: message in err.text(), 20), "%s: %s (got %s)" % (
                    url.split("@")[1], message, err.text()))
                # The password is off the command line ps shows, and out of the log.
                with open("/proc/%d/cmdline" % server.pid, "rb") as f:
                    cmdline = f.read()
                check(b"wrong" not in cmdline and b"s3cret" not in cmdline, "ps shows no password: %r" % cmdline)
                check("wrong" not in err.text() and "s3cret" not in err.text(), "no password in the log")
                tries = sum(1 for l in err.lines if "connecting again" in l)
                time.sleep(0.5)
                check(server.poll() is None, "%s: still serving" % url.split("@")[1])
                check(sum(1 for l in err.lines if "connecting again" in l) <= tries + 1,
                      "%s: no busy loop: %s" % (url.split("@")[1], err.lines[-3:]))
            finally:
                server.terminate()
                server.wait(timeout=30)
                receiver.close()
    finally:
        caster.kill()
        caster.wait()


def main():
    program = sys.argv[1]
    import tempfile
    frames = frames_of(os.path.join(DATA, "ublox9-zedf9r_gn-ubx-rtcm3-binary-mixed.nmea"))
    epochs = epochs_of(os.path.join(DATA, "ublox9-zedf9p-simplertk2b_gn-rtk-rover.nmea"))
    check(len(frames) > 100 and len(epochs) > 50, "the logs hold frames and epochs")
    real_caster(program, frames, epochs)
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "stream.bin"), "wb") as f:
            f.write(b"".join(frames))
        own_caster(program, frames, epochs, scratch)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
