"""What the Python test tools share: checks that keep going and are counted
at the end, the data a report page carries, and free ports and waits."""
import json
import re
import socket
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def page_data(path):
    """The page's JSON data, and the page itself."""
    with open(path, encoding="utf-8") as f:
        page = f.read()
    m = re.search(r'<script id="report-data" type="application/json">(.*?)</script>', page, re.S)
    return json.loads(m.group(1)), page


def checked_sentences(log, pattern):
    """The fields of every sentence of a log that matches pattern (a regular
    expression on the line, from its '$') and whose checksum holds."""
    with open(log, "rb") as f:
        for raw in f:
            line = raw.decode("ascii", "replace").strip()
            if not re.match(pattern, line) or "*" not in line:
                continue
            body, checksum = line[1:].split("*", 1)
            total = 0
            for c in body.encode():
                total ^= c
            if checksum[:2].upper() == "%02X" % total:
                yield body.split(",")


def gga_sentences(log):
    """Every GGA of a log whose checksum holds, read apart from the program:
    (time of day as written, whether it has a fix, latitude, longitude,
    altitude), None where a field is empty."""
    out = []
    for f in checked_sentences(log, r"^\$..GGA,"):
        lat = lon = None
        if f[2] and f[4]:
            lat = int(f[2][:2]) + float(f[2][2:]) / 60
            lon = int(f[4][:3]) + float(f[4][3:]) / 60
            lat, lon = (-lat if f[3] == "S" else lat), (-lon if f[5] == "W" else lon)
        out.append((f[1] or None, f[6] not in ("", "0"), lat, lon, float(f[9]) if f[9] else None))
    return out


def outcome():
    """The exit code: 1 when any check failed."""
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def connectable(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def wait_until(condition, seconds=60):
    """True once condition holds, looked at every 50 ms; its last answer after the seconds."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()
