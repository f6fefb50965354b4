#!/usr/bin/env python3
"""Plays a recorded NMEA log to Debian's gpsd on a pseudo-terminal and prints
every JSON report a watching client receives, one a line: the reference the
comparison tests hold nqx-vdd's reports against.

    tests/tools/gpsd_reference.py LOG [--pace SECONDS_A_LINE]
"""
import argparse
import os
import socket
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_testing import free_port  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("log")
    ap.add_argument("--pace", type=float, default=0.004)
    ap.add_argument("--gpsd", default="/usr/sbin/gpsd")
    ap.add_argument("--settle", type=float, default=1.5)
    args = ap.parse_args()
    with open(args.log, "rb") as f:
        lines = [l.rstrip(b"\r\n") for l in f.read().split(b"\n")]
    master, slave = os.openpty()
    tty.setraw(slave)
    port = free_port()
    # -N foreground, -n read before any client, -b never write to the "receiver".
    gpsd = subprocess.Popen([args.gpsd, "-N", "-n", "-b", "-S", str(port), os.ttyname(slave)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        client = None
        for _ in range(100):
            try:
                client = socket.create_connection(("127.0.0.1", port), timeout=0.2)
                break
            except OSError:
                time.sleep(0.05)
        if client is None:
            sys.exit("gpsd did not listen")
        client.sendall(b'?WATCH={"enable":true,"json":true};\n')
        client.settimeout(0.0)
        received = bytearray()

        def drain(wait):
            end = time.time() + wait
            while True:
                try:
                    chunk = client.recv(65536)
                    if not chunk:
                        return
                    received.extend(chunk)
                except BlockingIOError:
                    if time.time() >= end:
                        return
                    time.sleep(0.002)

        # gpsd flushes what arrives while it sets the line up: it is ready once
        # it has told the device's speed.
        drain(args.settle)
        for line in lines:
            if not line or line.startswith(b"#"):
                continue
            os.write(master, line + b"\r\n")
            drain(args.pace)
        drain(1.0)
        sys.stdout.write(received.decode("utf-8", "replace").replace("\r\n", "\n"))
    finally:
        gpsd.terminate()
        gpsd.wait()
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    main()
