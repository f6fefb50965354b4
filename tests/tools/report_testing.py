"""What the report's tests share: checks that keep going and are counted at
the end, and the data a report page carries."""
import json
import re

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
