#!/usr/bin/env python3
"""Reports of recorded logs opened in Debian's Chromium, headless: each page's
scripts run without an error, every chart is drawn, and the figures shown are
the figures computed. With --screenshots DIR, a PNG of each page too.

usage: report_browser.py NQX_VDD DATA_FOLDER [--screenshots DIR]
"""
import html.parser
import os
import shutil
import subprocess
import sys
import tempfile

from report_testing import check, outcome, page_data

LOGS = [
    ("drive", "ublox8-nl8002u_gn-gntxt-antstatus-drive.nmea"),
    ("standing", "telit-he910_gp-static-1hz.nmea"),
    ("four constellations", "ublox9-neom9n_gn-four-constellation-gsv.nmea"),
    ("RTK rover", "ublox9-zedf9p-simplertk2b_gn-rtk-rover.nmea"),
]
CANVASES = ["track-chart", "snr-last-chart", "snr-average-chart", "snr-elevation-chart", "satellites-chart",
            "dop-chart", "speed-chart", "altitude-chart"]



class Dom(html.parser.HTMLParser):
    """Elements by id (tag, attributes, text) and the body's attributes."""

    def __init__(self):
        super().__init__()
        self.by_id = {}
        self.body = {}
        self.open = []
        self.circles = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "body":
            self.body = a
        if tag == "circle" and "satellite" in (a.get("class") or ""):
            self.circles += 1
        if "id" in a:
            self.by_id[a["id"]] = {"tag": tag, "attrs": a, "text": ""}
            self.open.append(a["id"])
        else:
            self.open.append(None)

    def handle_endtag(self, tag):
        if self.open:
            self.open.pop()

    def handle_data(self, data):
        for i in self.open:
            if i is not None:
                self.by_id[i]["text"] += data


def chromium(*args):
    command = [shutil.which("chromium") or "chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
               "--no-first-run", "--hide-scrollbars", "--enable-logging=stderr", "--v=0",
               *args]
    # A first start now and then stalls: once more before giving up.
    for attempt in range(2):
        try:
            return subprocess.run(command, capture_output=True, text=True, timeout=90)
        except subprocess.TimeoutExpired:
            print("chromium timed out, again")
    raise SystemExit("chromium did not finish")


def main():
    program, data = os.path.abspath(sys.argv[1]), sys.argv[2]
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
    with tempfile.TemporaryDirectory() as tmp:
        profile = os.path.join(tmp, "profile")
        for what, name in LOGS:
            page = os.path.join(tmp, name.replace(".nmea", ".html"))
            r = subprocess.run([program, "report", os.path.join(data, name), "-o", page], capture_output=True,
                               text=True, timeout=120)
            check(r.returncode == 0, "%s: report exit %d %s" % (what, r.returncode, r.stderr))
            figures = page_data(page)[0]
            r = chromium("--user-data-dir=" + profile, "--dump-dom", "file://" + page)
            console = [line for line in r.stderr.splitlines() if "CONSOLE" in line or "Uncaught" in line]
            check(not console, "%s: the console said %s" % (what, console))
            dom = Dom()
            dom.feed(r.stdout)
            check(dom.body.get("data-drawn") == "yes", "%s: the page's script ran to its end" % what)
            check(dom.body.get("data-errors") == "0",
                  "%s: script errors: %s" % (what, dom.by_id.get("script-errors", {}).get("text")))
            for canvas in CANVASES:
                element = dom.by_id.get(canvas)
                check(element is not None and element["tag"] == "canvas" and "height" in element["attrs"],
                      "%s: %s drawn" % (what, canvas))
            s = figures["summary"]
            shown = {k: dom.by_id.get("figure-" + k, {}).get("text") for k in ("epochs", "fixes", "satellites",
                                                                                  "constellations", "rate")}
            check(shown["epochs"] == str(s["epochs"]), "%s: epochs shown %s, computed %s" % (what, shown["epochs"], s["epochs"]))
            check(shown["fixes"] == str(s["fixes"]), "%s: fixes shown" % what)
            check(shown["satellites"] == str(s["satellites"]), "%s: satellites shown" % what)
            check(shown["constellations"] == ", ".join(s["constellations"]), "%s: constellations shown" % what)
            check(shown["rate"] == "%.2f Hz" % s["rate_hz"], "%s: rate shown %s" % (what, shown["rate"]))
            check(dom.circles == sum(1 for sat in figures["sky"]["satellites"]),
                  "%s: a dot on the sky plot for each satellite (%d)" % (what, dom.circles))
            scatter = dom.by_id.get("scatter-figure", {}).get("attrs", {})
            check(("hidden" not in scatter) == figures["track"]["standing"],
                  "%s: the scatter with CEP shown exactly when the receiver stood" % what)
            print("%s: %s epochs, %s satellites, drawn in %s ms" % (what, shown["epochs"], shown["satellites"],
                                                                   dom.body.get("data-draw-ms")))
            if shots:
                os.makedirs(shots, exist_ok=True)
                png = os.path.join(os.path.abspath(shots), name.replace(".nmea", ".png"))
                chromium("--user-data-dir=" + profile, "--window-size=1400,5200", "--screenshot=" + png,
                         "file://" + page)
                check(os.path.exists(png), "%s: screenshot taken" % what)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
