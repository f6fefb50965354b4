#!/usr/bin/env python3
"""Works out, from the sentences of recorded logs, the fixes the standard
profile gives: their number and the first and last of each log, as C++ table
rows for the module's replay test. A second reading of the rules, written
apart from the driver's code: framing with a checksum in either case, the
sentences of one UTC time as an epoch, closed by the sentence that closed the
last one (or, until that is known, by the next time, or the end of the file);
a fix from RMC, else GGA, else GNS or GLL; the date carried over from the last
one given; no position without a fix.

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
    return text[star + 1:star + 3].upper() == b"%02X" % total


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
    # Only a checksum at the end of the line may be in lowercase.
    end = line.rstrip(b"\r\n")
    star = line.find(b"*")
    if line[star + 1:star + 3] != line[star + 1:star + 3].upper() and not (len(end) >= 3 and end[-3:-2] == b"*"):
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
    """Milliseconds of the day, or None."""
    if len(text) < 6 or not text[:6].isdigit():
        return None
    h, m, sec = int(text[0:2]), int(text[2:4]), int(text[4:6])
    if h > 23 or m > 59 or sec > 60:
        return None
    ms = 0
    if len(text) > 7 and text[6] == ".":
        frac = ""
        for ch in text[7:10]:
            if not ch.isdigit():
                break
            frac += ch
        ms = int((frac + "000")[:3]) if frac else 0
    return ((h * 60 + m) * 60 + sec) * 1000 + ms


def days_from_civil(y, m, d):
    import datetime
    return (datetime.date(y, m, d) - datetime.date(1970, 1, 1)).days


def civil_from_days(n):
    import datetime
    d = datetime.date(1970, 1, 1) + datetime.timedelta(days=n)
    return (d.year, d.month, d.day)


def valid_date(y, m, d):
    import calendar
    return 1 <= m <= 12 and 1 <= d <= calendar.monthrange(y, m)[1]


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


def coordinate_ok(text):
    """The field holds a coordinate the profile reads."""
    if not text:
        return False
    point = text.find(".")
    whole = point if point >= 0 else len(text)
    if whole < 2 or not text[:whole].isdigit() or whole > 5:
        return False
    if int(text[:whole - 2] or "0") > 180 or not (number(text[whole - 2:]) < 60):
        return False
    return True


def int16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def fixes(path):
    out = []
    st = dict(closing=None, last=None, closed=False, closed_time=None, date_days=None, date_time=0, misses=0)
    epoch = {}
    counts = {}

    def fresh():
        return dict(time=None, rmc=False, gga=False, gns=False, gll=False, valid=False, quality=-1,
                    position=False, from_rmc=False, latitude=0, longitude=0, speed=0, course=16384,
                    speed_given=False, course_given=False, altitude=None, date=None, mode="", any=False)

    def publish(e):
        if e["date"] is not None:
            st["date_days"] = e["date"]
            st["date_time"] = e["time"]
        elif st["date_days"] is not None:
            if e["time"] < st["date_time"] - 12 * 3600 * 1000:
                st["date_days"] += 1
            st["date_time"] = e["time"]
        if not (e["rmc"] or e["gga"] or e["gns"] or e["gll"]):
            return
        if e["rmc"]:
            fix = e["valid"] and (not e["gga"] or e["quality"] != 0)
        elif e["gga"]:
            fix = e["quality"] > 0
        else:
            fix = e["valid"]
        fix = fix and (e["position"] or e["rmc"])
        r = dict(time=e["time"], date=civil_from_days(st["date_days"]) if st["date_days"] is not None else None,
                 latitude=0, longitude=0, speed=0, course=0, altitude=0, positioned=fix)
        if fix:
            r.update(latitude=e["latitude"], longitude=e["longitude"], speed=e["speed"], course=e["course"],
                     altitude=int(e["altitude"]) if e["altitude"] is not None else 0)
        out.append(r)

    def end():
        nonlocal epoch
        e = epoch
        epoch = fresh()
        counts.clear()
        st["closed"] = False
        st["closed_time"] = e["time"]
        if e["time"] is not None:
            publish(e)

    def place(t):
        """False when the sentence is late for an epoch handed out."""
        if t is None or epoch["time"] == t:
            return True
        if epoch["time"] is None:
            if st["closed"] and t == st["closed_time"]:
                return False
            epoch["time"] = t
            return True
        last = st["last"]
        end()
        # A known closing sentence gives way only after two epochs without it.
        if st["closing"] is None:
            st["closing"] = last
            st["misses"] = 0
        else:
            st["misses"] += 1
            if st["misses"] >= 2:
                st["closing"] = last
                st["misses"] = 0
        epoch["time"] = t
        return True

    def candidate(key):
        epoch["any"] = True
        if key not in counts and len(counts) == 32:
            return
        counts[key] = counts.get(key, 0) + 1
        st["last"] = (key, counts[key])
        if st["closing"] == (key, counts[key]) and epoch["time"] is not None:
            end()
            st["closed"] = True
            st["misses"] = 0

    def timed(t, key):
        if t is None:
            return False
        if not place(t):
            st["closing"] = (key, 1)
            st["misses"] = 0
            return False
        return True

    def position(e, lat, lath, lon, lonh):
        a, b = coordinate(lat, lath[:1]), coordinate(lon, lonh[:1])
        e["latitude"], e["longitude"] = a, b
        # a field that holds no coordinate gives none
        e["position"] = coordinate_ok(lat) and coordinate_ok(lon)

    def speed_course(e, knots, course):
        e["speed"] = int16(int(number(knots) * 18.52))
        e["speed_given"] = knots != ""
        c = number(course)
        c = math.fmod(c, 360.0) if math.isfinite(c) else 0.0
        e["course"] = int16(16384 - int(c * 182.04444444444445))
        e["course_given"] = course != ""

    epoch = fresh()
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
            key = (name, "")
            if kind == "RMC" and n >= 10:
                if not timed(time_of_day(fields[1]), key):
                    continue
                e = epoch
                e["rmc"] = True
                date = fields[9]
                if len(date) >= 6 and date[:6].isdigit():
                    y, mo, d = 2000 + int(date[4:6]), int(date[2:4]), int(date[0:2])
                    if valid_date(y, mo, d):
                        e["date"] = days_from_civil(y, mo, d)
                mode = fields[12][0] if n > 12 and fields[12] else ""
                e["mode"] = mode
                e["valid"] = fields[2][:1] == "A" and mode != "N"
                position(e, fields[3], fields[4], fields[5], fields[6])
                e["from_rmc"] = True
                speed_course(e, fields[7], fields[8])
                candidate(key)
            elif kind in ("GGA", "GNS") and n >= (10 if kind == "GGA" else 11):
                if not timed(time_of_day(fields[1]), key):
                    continue
                e = epoch
                if kind == "GGA":
                    e["gga"] = True
                    e["quality"] = -1 if fields[6] == "" else (lambda q: q if 0 <= q <= 9 else 0)(integer(fields[6]))
                else:
                    e["gns"] = True
                    if not e["rmc"]:
                        e["valid"] = any(c not in "NV" for c in fields[6])
                e["altitude"] = number(fields[9]) if fields[9] != "" else None
                if not e["from_rmc"]:
                    position(e, fields[2], fields[3], fields[4], fields[5])
                candidate(key)
            elif kind == "GLL" and n >= 7:
                if not timed(time_of_day(fields[5]), key):
                    continue
                e = epoch
                e["gll"] = True
                if not (e["rmc"] or e["gga"] or e["gns"]):
                    mode = fields[7][0] if n > 7 and fields[7] else ""
                    e["valid"] = fields[6][:1] == "A" and mode != "N"
                    if not e["from_rmc"]:
                        position(e, fields[1], fields[2], fields[3], fields[4])
                candidate(key)
            elif kind == "ZDA" and n >= 5:
                if not timed(time_of_day(fields[1]), key):
                    continue
                y, mo, d = integer(fields[4]), integer(fields[3]), integer(fields[2])
                if epoch["date"] is None and len(fields[4]) == 4 and y >= 1980 and valid_date(y, mo, d):
                    epoch["date"] = days_from_civil(y, mo, d)
                candidate(key)
            elif kind == "GST" and n >= 9:
                t = time_of_day(fields[1])
                if t is not None and not timed(t, key):
                    continue
                candidate(key)
            elif kind == "VTG" and n >= 5:
                e = epoch
                lettered = n >= 9 and fields[2][:1] == "T"
                knots = fields[5] if lettered else fields[3]
                if not e["course_given"] and fields[1] != "":
                    e["course_given"] = True
                    if not e["rmc"]:
                        c = math.fmod(number(fields[1]), 360.0)
                        e["course"] = int16(16384 - int(c * 182.04444444444445))
                if not e["speed_given"] and knots != "":
                    e["speed_given"] = True
                    if not e["rmc"]:
                        e["speed"] = int16(int(number(knots) * 18.52))
                candidate(key)
            elif kind == "GSA" and n >= 18:
                system = fields[18] if n > 18 else ""
                candidate((name, "%d" % integer(system) if system else "0"))
            elif kind == "GSV" and n >= 4:
                if integer(fields[2]) == integer(fields[1]):
                    signal = fields[-1][:1] if (n - 4) % 4 == 1 else ""
                    candidate((name, signal))
                else:
                    epoch["any"] = True
    if epoch["any"] and epoch["time"] is not None:
        end()
    return out


def row(path, found):
    def one(r):
        y, mo, d = r["date"] if r["date"] else (0, 0, 0)
        t = r["time"] // 1000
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
