#!/usr/bin/env python3
"""An independent reading of the UBX and RTCM3 frames in a receiver's byte
stream, and of the NMEA sentences between them, for checking the driver.

    binary_frames.py LOG            counts by protocol and message, as JSON
    binary_frames.py --raw LOG      the frames and sentences, in order, as
                                    gpsd's raw mode passes them (sentences
                                    end in CR LF)
"""
import json
import sys


def crc24q(data):
    crc = 0
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def ubx_ok(frame):
    a = b = 0
    for byte in frame[2:-2]:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return frame[-2] == a and frame[-1] == b


def nmea_ok(text):
    if not text.startswith(b"$") or b"*" not in text:
        return False
    body, _, digits = text[1:].rpartition(b"*")
    if len(digits) != 2:
        return False
    total = 0
    for byte in body:
        total ^= byte
    try:
        return int(digits, 16) == total
    except ValueError:
        return False


def units(data):
    """(kind, bytes) in stream order: 'ubx', 'rtcm3' or 'nmea' (a sentence
    whose checksum holds, without its line end)."""
    i, n = 0, len(data)
    text_start = 0

    def sentences(chunk):
        for line in chunk.split(b"\n"):
            line = line.rstrip(b"\r")
            start = line.find(b"$")
            while start >= 0:
                if nmea_ok(line[start:]):
                    yield ("nmea", line[start:])
                    break
                start = line.find(b"$", start + 1)

    while i < n:
        b = data[i]
        frame = None
        if b == 0xB5 and i + 6 <= n and data[i + 1] == 0x62:
            length = data[i + 4] | data[i + 5] << 8
            if length <= 8192 and i + 8 + length <= n and ubx_ok(data[i:i + 8 + length]):
                frame = ("ubx", data[i:i + 8 + length])
        elif b == 0xD3 and i + 3 <= n and data[i + 1] & 0xFC == 0:
            length = (data[i + 1] & 3) << 8 | data[i + 2]
            end = i + 6 + length
            if end <= n and crc24q(data[i:end - 3]) == int.from_bytes(data[end - 3:end], "big"):
                frame = ("rtcm3", data[i:end])
        if frame is None:
            i += 1
            continue
        yield from sentences(data[text_start:i])
        yield frame
        i += len(frame[1])
        text_start = i
    yield from sentences(data[text_start:])


def name(kind, frame):
    if kind == "ubx":
        return "UBX%02X%02X" % (frame[2], frame[3])
    return "R3-%d" % (frame[3] << 4 | frame[4] >> 4)


def main():
    raw = sys.argv[1] == "--raw"
    with open(sys.argv[-1], "rb") as f:
        data = f.read()
    if raw:
        out = sys.stdout.buffer
        for kind, unit in units(data):
            out.write(unit + b"\r\n" if kind == "nmea" else unit)
        return
    counts = {"ubx": 0, "rtcm3": 0, "names": {}}
    for kind, unit in units(data):
        if kind == "nmea":
            continue
        counts[kind] += 1
        key = name(kind, unit)
        counts["names"][key] = counts["names"].get(key, 0) + 1
    json.dump(counts, sys.stdout, sort_keys=True)
    print()


if __name__ == "__main__":
    main()
