#!/usr/bin/env python3
"""nqx-vdd capture of each kind of network source: a real log sent as
datagrams (udp://), by a TCP server we connect to (tcp://) and by a sender
that connects to us (tcp-listen://) is captured line for line, as a port's
bytes are (each line ended by CR LF, as the capture writes a port's).

    network_capture.py NQX_VDD
"""
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from report_testing import check, free_port, outcome, wait_until  # noqa: E402

LOG = os.path.join(HERE, "..", "data", "real", "telit-he910_gp-static-1hz.nmea")


def main():
    program = sys.argv[1]
    with open(LOG, "rb") as f:
        lines = f.readlines()[:200]
    expected = [l.rstrip(b"\r\n") for l in lines]
    out = "/tmp/nqx-network-capture-%d.nmea" % os.getpid()

    def udp(port, started):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        started.wait(30)
        for l in lines:
            s.sendto(l, ("127.0.0.1", port))
            time.sleep(0.002)

    def tcp_server(port, started):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(1)
        listener.settimeout(30)
        peer, _ = listener.accept()
        for l in lines:
            peer.sendall(l)
            time.sleep(0.002)
        time.sleep(0.5)
        peer.close()
        listener.close()

    def tcp_sender(port, started):
        started.wait(30)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                    for l in lines:
                        s.sendall(l)
                        time.sleep(0.002)
                    return
            except OSError:
                time.sleep(0.05)

    for scheme, peer in (("udp", udp), ("tcp", tcp_server), ("tcp-listen", tcp_sender)):
        port = free_port()
        started = threading.Event()
        where = "%s://127.0.0.1:%d" % (scheme, port)
        sender = threading.Thread(target=peer, args=(port, started), daemon=True)
        sender.start()
        capture = subprocess.Popen([program, "capture", "--port", where, "--out", out, "--seconds", "4"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # It binds at once: the datagrams and the sender go once it runs.
        wait_until(lambda: capture.poll() is not None or scheme == "tcp" or
                   any(f"{port:04X}" in l for l in open("/proc/net/udp" if scheme == "udp" else "/proc/net/tcp")), 10)
        started.set()
        stdout, stderr = capture.communicate(timeout=60)
        sender.join(30)
        got = open(out, "rb").read().split(b"\r\n")[:-1] if os.path.exists(out) else []
        check(capture.returncode == 0 and got == expected,
              "capture of %s: %d of %d lines, each as sent (%s%s)" % (scheme, len(got), len(expected), stdout.strip(),
                                                                      stderr.strip()[-200:]))
        if os.path.exists(out):
            os.remove(out)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
