#!/usr/bin/env python3
"""Works out, from the sentences of recorded logs, the fixes the standard
profile gives: their number and the first and last of each log, as C++ table
rows for the module's replay test. A second reading of the rules, written
apart from the driver's code: framing with an exact upper-case checksum, the
sentences of one UTC time as an epoch, RMC needed, GGA awaited once a receiver
has sent one, as many GSA as the last epoch had, no position without a fix.

    tests/tools/standard_fixes.py tests/data/real/*.nmea
"""
import math
import os
import sys


def checksum_ok(text):
    """text starts at a '$': a sentence with its two upper-case digits."""
    star = text.find(b"*")
    if star < 0 or star + 2 >= len(text):
        return False
    body = text[1:star]
    if body.count(b",") >= 29:
        return False
    total = 0
    for b in body:
        total ^= b
    return text[star + 1:star + 3] == b"%02X" % total


def frame(line):
    """The fields of a checksum-valid sentence, or None. A line that does not
    begin with '$' is read from the first '$' from which a sentence frames."""
    if len(line) < 8:
        return None
    if line[:1] != b"$":
        at = line.find(b"$")
        while at >= 0 and not checksum_ok(line[at:]):
            at = line.find(b"$", at + 1)
        if at < 0:
            return None
        line = line[at:]
        if len(line) < 8:
            return None
    if not checksum_ok(line):
        return None
    body = line[1:line.find(b"*")]
    return [f.decode("latin-1") for f in body.split(b",")]


def pieces(data):
    """Lines as the player reads them in this profile: at most 511 bytes with
    the LF kept; when a piece ends inside a line, the sentence begun in it (from
    its last '$', 255 bytes at most) goes on at the start of the next piece."""
    at = 0
    carry = b""
    while at < len(data):
        room = 511 - len(carry)
        lf = data.find(b"\n", at, at + room)
        end = lf + 1 if lf >= 0 else min(at + room, len(data))
        piece = carry + data[at:end]
        at = end
        carry = b""
        if not piece.endswith(b"\n") and at < len(data) + 1:
            last = piece.rfind(b"$")
            if last > 0 and len(piece) - last <= 255:
                carry = piece[last:]
                piece = piece[:last]
        yield piece


def number(text):
    """The leading decimal number of a field, 0 when there is none."""
    best = 0.0
    for end in range(len(text), 0, -1):
        try:
            best = float(text[:end])
            if math.isfinite(best):
                return best
        except ValueError:
            continue
    return 0.0


def integer(text):
    digits = ""
    for ch in text.strip():
        if ch.isdigit() or (not digits and ch in "+-"):
            digits += ch
        else:
            break
    try:
        return int(digits)
    except ValueError:
        return 0


def time_of_day(text):
    if len(text) < 6 or not text[:6].isdigit():
        return None
    cs = 0
    if len(text) > 7 and text[6] == "." and text[7].isdigit():
        cs = int(text[7]) * 10
        if len(text) > 8 and text[8].isdigit():
            cs += int(text[8])
    return ((int(text[0:2]) * 60 + int(text[2:4])) * 60 + int(text[4:6])) * 100 + cs


def coordinate(text, hemisphere):
    if not text:
        return 0
    point = text.find(".")
    whole = point if point >= 0 else len(text)
    k = whole - 2 if whole > 2 else 0
    if not text[:k].isdigit() and k > 0:
        return 0
    degrees = int(text[:k]) if k > 0 else 0
    minutes = number(text[k:])
    if degrees > 180 or minutes < 0 or minutes >= 60:
        return 0
    units = int((degrees * 3600.0 + minutes * 60.0) * 2560.0 + 0.5)
    return -units if hemisphere in ("S", "W") else units


def int16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def fixes(path):
    out = []
    epoch = None
    expected_gsa = -1
    gga_seen = False

    def publish(e):
        e["published"] = True
        fix = e["rmc_valid"] and (not e["gga"] or e["quality"] != 0)
        r = dict(e["record"])
        if not fix:
            r.update(latitude=0, longitude=0, speed=0, course=0, altitude=0)
        r["positioned"] = fix
        out.append(r)

    def complete(e):
        if e["published"] or not e["rmc"] or (gga_seen and not e["gga"]):
            return
        if expected_gsa < 0 or e["gsa"] < expected_gsa:
            return
        publish(e)

    def begin(t):
        nonlocal epoch, expected_gsa
        if epoch is not None and epoch["time"] == t:
            return
        if epoch is not None:
            expected_gsa = epoch["gsa"]
            if not epoch["published"] and epoch["rmc"]:
                publish(epoch)
        epoch = dict(time=t, rmc=False, gga=False, published=False, rmc_valid=False, quality=-1, gsa=0,
                     record=dict(date=None, time=t, latitude=0, longitude=0, speed=0, course=16384, altitude=0))

    with open(path, "rb") as f:
        for raw in pieces(f.read()):
            fields = frame(raw)
            if fields is None:
                continue
            name = fields[0]
            if len(name) != 5 or name[0] == "P" or not ("A" <= name[0] <= "Z" and "A" <= name[1] <= "Z"):
                continue
            kind = name[2:]
            n = len(fields)
            if kind == "RMC" and n >= 10:
                t = time_of_day(fields[1])
                if t is None:
                    continue
                begin(t)
                e = epoch
                r = e["record"]
                date = fields[9]
                if len(date) >= 6 and date[:6].isdigit():
                    r["date"] = (2000 + int(date[4:6]), int(date[2:4]), int(date[0:2]))
                mode = fields[12][0] if n > 12 and fields[12] else ""
                e["rmc_valid"] = fields[2][:1] == "A" and mode != "N"
                r["latitude"] = coordinate(fields[3], fields[4][:1])
                r["longitude"] = coordinate(fields[5], fields[6][:1])
                r["speed"] = int16(int(number(fields[7]) * 18.52))
                course = number(fields[8])
                course = math.fmod(course, 360.0) if math.isfinite(course) else 0.0
                r["course"] = int16(16384 - int(course * 182.04444444444445))
                e["rmc"] = True
                complete(e)
            elif kind == "GGA" and n >= 10:
                t = time_of_day(fields[1])
                if t is None:
                    continue
                begin(t)
                e = epoch
                e["quality"] = -1 if fields[6] == "" else (lambda q: q if 0 <= q <= 9 else 0)(integer(fields[6]))
                e["record"]["altitude"] = int(number(fields[9]))
                if not e["rmc"]:
                    e["record"]["latitude"] = coordinate(fields[2], fields[3][:1])
                    e["record"]["longitude"] = coordinate(fields[4], fields[5][:1])
                e["gga"] = True
                gga_seen = True
                complete(e)
            elif kind == "GSA" and n >= 18:
                if epoch is None:
                    continue
                epoch["gsa"] += 1
                complete(epoch)
    return out


def row(path, found):
    def one(r):
        y, mo, d = r["date"] if r["date"] else (0, 0, 0)
        t = r["time"] // 100
        return "{%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %s}" % (
            y, mo, d, t // 3600, t // 60 % 60, t % 60, r["latitude"], r["longitude"], r["speed"], r["course"],
            r["altitude"], "true" if r["positioned"] else "false")
    name = os.path.basename(path)
    if not found:
        return '    {"%s", 0, {}, {}},' % name
    return '    {"%s", %d,\n     %s,\n     %s},' % (name, len(found), one(found[0]), one(found[-1]))


if __name__ == "__main__":
    for p in sorted(sys.argv[1:]):
        print(row(p, fixes(p)))
