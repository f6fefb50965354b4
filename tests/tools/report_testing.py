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
