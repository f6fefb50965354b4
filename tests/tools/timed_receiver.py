#!/usr/bin/env python3
"""A receiver on a pseudo-terminal that writes each second's sentences a known
delay after the top of the local second, as real receivers do after their
PPS edge. Prints the terminal's path, then writes until killed or --seconds.

    timed_receiver.py --delay 0.180 --jitter 0.003 [--link PATH] [--seconds N]
"""
import argparse
import os
import random
import sys
import time
import tty


def sentence(body):
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return "$%s*%02X\r\n" % (body, checksum)


def ubx(message_class, message_id, payload):
    """A UBX frame of payload, its Fletcher checksum over class to payload."""
    body = bytes([message_class, message_id, len(payload) & 0xFF, len(payload) >> 8]) + bytes(payload)
    a = b = 0
    for x in body:
        a = (a + x) & 0xFF
        b = (b + a) & 0xFF
    return b"\xb5\x62" + body + bytes([a, b])


def epoch(t, hms=None, date=None):
    """Second t's sentences; hms and date, when given, written in place of t's."""
    g = time.gmtime(t)
    hms = hms or time.strftime("%H%M%S", g) + ".00"
    date = date or time.strftime("%d%m%y", g)
    return (sentence("GPRMC,%s,A,5155.55442,N,00434.65873,E,0.211,,%s,,,A" % (hms, date)) +
            sentence("GPGGA,%s,5155.55442,N,00434.65873,E,1,08,0.9,45.4,M,46.9,M,," % hms) +
            sentence("GPGSA,A,3,27,15,09,28,18,08,,,,,,,1.6,0.9,1.3"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--delay", type=float, default=0.180)
    p.add_argument("--jitter", type=float, default=0.003)
    p.add_argument("--link")
    p.add_argument("--seconds", type=float, default=0)
    a = p.parse_args()
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    path = os.ttyname(slave)
    if a.link:
        try:
            os.unlink(a.link)
        except FileNotFoundError:
            pass
        os.symlink(path, a.link)
    print(path, flush=True)
    end = time.time() + a.seconds if a.seconds > 0 else None
    rng = random.Random(7)
    while end is None or time.time() < end:
        now = time.time()
        second = int(now) + 1
        due = second + a.delay + rng.uniform(-a.jitter, a.jitter)
        time.sleep(max(0.0, due - time.time()))
        try:
            os.write(master, epoch(second).encode())
        except OSError:
            return
        # What nobody reads is dropped, as a line with nobody on it would.
        try:
            while os.read(master, 4096):
                pass
        except BlockingIOError:
            pass


if __name__ == "__main__":
    os.set_blocking(sys.stdout.fileno(), True)
    main()
