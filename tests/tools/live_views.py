#!/usr/bin/env python3
"""serve's live views as their users meet them, beside the report and real
peers: the page of a replayed log holds the report's own figures of it; in
Chromium the page follows a receiver and keeps its size; Debian's Prometheus
scrapes the metrics and Debian's mosquitto carries the state (with Home
Assistant's discovery) to a subscriber, both saying what the page says.

    live_views.py NQX_VDD still|several|follows|all [SCREENSHOT_FOLDER]
"""
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import serve_testing  # noqa: E402
from chromium_page import Chromium_Page  # noqa: E402
from report_testing import check, connectable, free_port, outcome, page_data, wait_until  # noqa: E402

DATA = os.path.join(HERE, "..", "data", "real")
STILL_LOG = os.path.realpath(os.path.join(DATA, "telit-he910_gp-static-1hz.nmea"))
LONG_LOG = os.path.realpath(os.path.join(DATA, "signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea"))


class Service:
    """nqx-vdd serve, its stderr kept, the page's address read from it."""

    def __init__(self, program, arguments):
        self.lines, self.lock = [], threading.Lock()
        self.process = subprocess.Popen([program, "serve"] + arguments + ["--listen", "127.0.0.1:0"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.http = None
        if wait_until(lambda: self.said("the live page and metrics on http://") or self.process.poll() is not None, 60):
            m = re.search(r"on (http://\S+?)/?$", self.said("the live page and metrics on http://") or "")
            self.http = m.group(1) if m else None

    def _read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def said(self, words):
        with self.lock:
            return next((line for line in self.lines if words in line), None)

    def get(self, path):
        with urllib.request.urlopen(self.http + path, timeout=10) as r:
            return r.read().decode()

    def first_event(self, device=0, newer=lambda data: True, seconds=30):
        """The first page data of the device's stream that newer takes."""
        deadline = time.monotonic() + seconds
        with urllib.request.urlopen("%s/events?device=%d" % (self.http, device), timeout=seconds) as r:
            for raw in r:
                line = raw.decode()
                if line.startswith("data: "):
                    data = json.loads(line[6:])
                    if newer(data):
                        return data
                if time.monotonic() > deadline:
                    break
        return None

    def end(self):
        return serve_testing.end(self.process)


def metrics(text):
    """Prometheus text as {(name, labels): value}."""
    out = {}
    for line in text.splitlines():
        m = re.match(r"^([a-z_]+)(\{.*\})? (\S+)$", line)
        if m:
            out[(m.group(1), m.group(2) or "")] = float(m.group(3))
    return out


def without(data, *keys):
    s = dict(data["summary"])
    for k in keys:
        s.pop(k, None)
    return dict(data, summary=s)


def report_of(program, log, folder):
    report = os.path.join(folder, os.path.basename(log) + ".html")
    r = subprocess.run([program, "report", log, "-o", report], capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "report of the log (%s)" % r.stderr.strip()[-200:])
    return page_data(report)[0]


# The live page names the device as it is served; its time to first fix is
# the receiver's own or, when longer, the service's by its clock (checked apart).
NOT_THE_LOGS = ("source", "ttff_s")


def first_fix_as_reported(live, reported):
    """The live page's time to first fix: at least the receiver's own, the report's."""
    a, b = live["summary"]["ttff_s"], reported["summary"]["ttff_s"]
    return (a is None) == (b is None) and (a is None or a >= b)


def still_log(program, folder):
    """A replay that has ended: the page equal to the report of the log, and
    what Prometheus and an MQTT subscriber read of it."""
    reported = report_of(program, STILL_LOG, folder)

    broker_port = free_port()
    broker = Broker(folder, broker_port)
    password = os.path.join(folder, "mqtt-password")
    with open(password, "w") as f:
        f.write("s3cret\n")
    service = Service(program, ["replay", STILL_LOG, "--now", "--interval", "1", "--http", "127.0.0.1:0",
                                "--mqtt", "mqtt://viewer@127.0.0.1:%d/fleet" % broker_port,
                                "--mqtt-password-file", password])
    subscriber = None
    try:
        check(service.http is not None, "serve says where its live page is")
        check(service.http and service.http.startswith("http://127.0.0.1:"), "--http PORT listens on loopback")
        check(wait_until(lambda: service.said("the replay has ended"), 120), "the replay ends")
        live = service.first_event(newer=lambda d: d["summary"]["epochs"] == reported["summary"]["epochs"])
        check(live is not None, "the page's stream gives every epoch of the log (%d)" % reported["summary"]["epochs"])
        if live is None:
            return
        # Its counts may follow the last epoch by a cycle.
        live = service.first_event(newer=lambda d: without(d, *NOT_THE_LOGS) == without(reported, *NOT_THE_LOGS)) or live
        check(without(live, *NOT_THE_LOGS) == without(reported, *NOT_THE_LOGS),
              "the live page of the log holds the report's own figures, series and sky of it (%d epochs, %d satellites)"
              % (live["summary"]["epochs"], live["summary"]["satellites"]))
        check(live["summary"]["source"] == STILL_LOG, "the page names the device as gpsd clients see it")
        check(first_fix_as_reported(live, reported), "the first fix after %s s, the receiver's own %s" %
              (live["summary"]["ttff_s"], reported["summary"]["ttff_s"]))

        # The page itself, and its errors.
        page = service.get("/")
        check('"live"' in page and "EventSource" in page and "Chart.version" in page,
              "/ is the report's page, following the device")
        check(urllib_status(service.http + "/?device=7") == 404 and urllib_status(service.http + "/events?device=x") == 404,
              "a device not served is not found")

        served = metrics(service.get("/metrics"))
        device = '{device="%s"}' % STILL_LOG
        check(served.get(("nqx_vdd_epochs_total", device)) == live["summary"]["epochs"],
              "the metrics count the page's epochs")
        last = last_fix(live)
        check(served.get(("nqx_vdd_satellites_used", device)) == last["used"],
              "the metrics' satellites used are the page's last epoch's (%s)" % last["used"])
        check(("nqx_vdd_correction_age_seconds", device) not in served,
              "a figure the receiver never gave is left out of the metrics, not written 0")
        check(served.get(("nqx_vdd_fix_class", device[:-1] + ',class="3D"}')) == 1, "the fix class is a state set")
        check(served.get(("nqx_vdd_integrity_level", device[:-1] + ',level="ok"}')) == 1, "the integrity level too")

        scraped = prometheus_reads(folder, service.http, ["nqx_vdd_epochs_total", "nqx_vdd_satellites_used",
                                                          "nqx_vdd_hdop"])
        check(scraped.get("nqx_vdd_epochs_total") == live["summary"]["epochs"]
              and scraped.get("nqx_vdd_satellites_used") == last["used"]
              and scraped.get("nqx_vdd_hdop") == served.get(("nqx_vdd_hdop", device)),
              "Prometheus scraped the page's figures: %s" % scraped)

        subscriber = broker.subscribe("#")
        state = subscriber.wait_for(lambda t, p: t == "fleet/%s/%s/state" % (node(), level(STILL_LOG))
                                    and json.loads(p)["epochs"] == live["summary"]["epochs"])
        check(state is not None, "the subscriber gets the state of each receiver under the prefix, node and device")
        if state is not None:
            s = json.loads(state[1])
            check(s["used"] == last["used"] and s["fix"] == "3D" and s["hdop"] == served.get(("nqx_vdd_hdop", device))
                  and s["correction_age"] is None,
                  "the state says what the page and the metrics say (%s)" % state[1][:200])
        configs = [p for t, p in subscriber.messages() if t.startswith("homeassistant/sensor/nqx_vdd_")]
        tracker = [p for t, p in subscriber.messages() if t.startswith("homeassistant/device_tracker/nqx_vdd_")]
        check(len(configs) >= 10 and tracker, "Home Assistant's discovery of each sensor and the tracker is retained")
        if configs:
            c = json.loads(configs[0])
            check(c["state_topic"].startswith("fleet/") and c["availability_topic"] == "fleet/%s/availability" % node()
                  and c["unique_id"].startswith("nqx_vdd_") and "device" in c, "each config as discovery reads it")
        check(("fleet/%s/availability" % node(), "online") in subscriber.messages(), "online is said")
    finally:
        code = service.end()
        check(code == 0, "serve ends well (%s)" % code)
        if subscriber is not None:
            check(subscriber.wait_for(lambda t, p: t.endswith("/availability") and p == "offline") is not None,
                  "offline is said when the service ends")
            subscriber.stop()
        broker.stop()


def several(program, folder):
    """Several logs served at once, each read by a process of its own: each
    device's page is its log's report."""
    logs = [STILL_LOG, os.path.realpath(os.path.join(DATA, "sirf2-haicom305n_gp-walk.nmea")),
            os.path.realpath(os.path.join(DATA, "ublox9-neom9n_gn-four-constellation-gsv.nmea"))]
    service = Service(program, ["replay"] + logs + ["--now", "--interval", "1", "--http", "127.0.0.1:0"])
    try:
        check(service.http is not None, "a service of several sources says where its page is")
        check(wait_until(lambda: all(service.said(log + ": the replay has ended") for log in logs), 120),
              "every replay ends")
        for k, log in enumerate(logs):
            reported = report_of(program, log, folder)
            live = service.first_event(k, lambda d: without(d, *NOT_THE_LOGS) == without(reported, *NOT_THE_LOGS))
            check(live is not None and live["summary"]["source"] == log and first_fix_as_reported(live, reported)
                  and without(live, *NOT_THE_LOGS) == without(reported, *NOT_THE_LOGS),
                  "device %d's page is its log's report (%s, %d epochs)" %
                  (k, os.path.basename(log), reported["summary"]["epochs"]))
        page = service.get("/?device=2")
        check(all(log in page for log in logs), "each page links every device")
        served = metrics(service.get("/metrics"))
        check(all(served.get(("nqx_vdd_device_present", '{device="%s"}' % log)) == 1 for log in logs),
              "the metrics hold each device")
    finally:
        check(service.end() == 0, "the service of several ends well")


def urllib_status(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def last_fix(data):
    s = data["series"]
    return {"used": s["used"][-1]}


def level(text):
    """A topic level as the service makes one of a name."""
    return re.sub(r"[^A-Za-z0-9_-]", "_", text).lstrip("_") or "none"


def node():
    return level(os.uname().nodename)


class Broker:
    """Debian's mosquitto on a port of its own, one user with a password."""

    def __init__(self, folder, port):
        self.port = port
        passwords = os.path.join(folder, "mosquitto-passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "viewer", "s3cret"], check=True,
                       capture_output=True, timeout=30)
        os.chmod(passwords, 0o600)
        config = os.path.join(folder, "mosquitto.conf")
        with open(config, "w") as f:
            # As the user running the test: run as root, mosquitto would become
            # its own user, who cannot read the test's files.
            f.write("listener %d 127.0.0.1\nallow_anonymous false\npassword_file %s\npersistence false\nuser %s\n"
                    % (port, passwords, pwd.getpwuid(os.geteuid()).pw_name))
        self.process = subprocess.Popen(["mosquitto", "-c", config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        check(wait_until(lambda: connectable(port), 30), "mosquitto listens")

    def subscribe(self, topic):
        return Subscriber(self.port, topic)

    def stop(self):
        self.process.terminate()
        self.process.wait(30)


class Subscriber:
    """mosquitto_sub, every message kept: (topic, payload)."""

    def __init__(self, port, topic):
        self.kept, self.lock = [], threading.Lock()
        self.process = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-u", "viewer",
                                         "-P", "s3cret", "-v", "-t", topic], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            with self.lock:
                self.kept.append((topic, payload))

    def messages(self):
        with self.lock:
            return list(self.kept)

    def wait_for(self, take, seconds=30):
        found = []
        wait_until(lambda: found.extend(m for m in self.messages() if take(*m)) or found, seconds)
        return found[0] if found else None

    def stop(self):
        self.process.terminate()
        self.process.wait(30)


def prometheus_reads(folder, http, names):
    """Debian's Prometheus scrapes the metrics each second; each name's value
    once it has one."""
    port = free_port()
    target = urllib.parse.urlparse(http).netloc
    config = os.path.join(folder, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: nqx\n    static_configs:\n"
                "      - targets: ['%s']\n" % target)
    process = subprocess.Popen(["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(folder, "tsdb"),
                                "--web.listen-address=127.0.0.1:%d" % port], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    values = {}
    try:
        def query(name):
            url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (port, urllib.parse.quote(name))
            try:
                with urllib.request.urlopen(url, timeout=5) as r:
                    result = json.load(r)["data"]["result"]
            except (OSError, ValueError, KeyError):
                return None
            return float(result[0]["value"][1]) if result else None

        def all_read():
            for name in names:
                if name not in values:
                    v = query(name)
                    if v is not None:
                        values[name] = v
            return len(values) == len(names)

        check(wait_until(all_read, 90), "Prometheus scrapes every figure asked (%s)" % sorted(values))
    finally:
        process.terminate()
        process.wait(30)
    return values


def follows(program, folder, shots):
    """A receiver read now (a long log played at its pace): the page follows
    it in Chromium, at 1400 and 390 px, and keeps its size."""
    service = Service(program, ["replay", LONG_LOG, "--now", "--interval", "10", "--http", "127.0.0.1:0",
                                "--http-window", "10"])
    try:
        check(service.http is not None, "serve says where its live page is")
        with Chromium_Page(service.http + "/", width=1400, timeout=90) as page:
            page.wait_for("Number(document.body.dataset.updates || 0) >= 3", 90)
            first = page.evaluate("[Number(document.body.dataset.epochs), document.getElementsByTagName('*').length]")
            check(page.evaluate("document.body.dataset.errors") == "0",
                  "the live page draws without an error (%s)" % page.evaluate("document.getElementById('script-errors').textContent"))
            check(page.evaluate("document.getElementById('live-bar').hidden") is False
                  and "following" in page.evaluate("document.getElementById('live-state').textContent"),
                  "the page says it follows the receiver")
            if shots:
                page.screenshot(os.path.join(shots, "live-1400.png"))
            before = page.evaluate("Number(document.body.dataset.updates)")
            page.wait_for("Number(document.body.dataset.updates) >= %d" % (before + 12), 90)
            later = page.evaluate("[Number(document.body.dataset.epochs), document.getElementsByTagName('*').length]")
            check(later[0] > first[0], "updates bring the epochs as they come (%d, then %d)" % (first[0], later[0]))
            # A window of 10 s at 10 ms a line (about 8 lines an epoch): at most about 125 epochs shown.
            check(later[0] <= 200, "the page shows the latest window, not the whole run (%d epochs)" % later[0])
            check(abs(later[1] - first[1]) <= first[1] * 0.1,
                  "the page's size holds update after update (%d elements, then %d)" % (first[1], later[1]))
            check(page.evaluate("Object.keys(Chart.instances).length") < 40,
                  "charts are drawn afresh, none left behind (%d)" % page.evaluate("Object.keys(Chart.instances).length"))
            page.evaluate("document.getElementById('live-hold').click(), true")
            held = page.evaluate("Number(document.body.dataset.updates)")
            page.wait_for("Number(document.body.dataset.updates) === %d" % held, 10)
            page.resize(390, 800)
            page.evaluate("document.getElementById('live-hold').click(), true")
            page.wait_for("Number(document.body.dataset.updates) >= %d" % (held + 2), 60)
            page.settle()
            check(page.evaluate("document.documentElement.scrollWidth") <= 390,
                  "at 390 px nothing runs off the side (%d)" % page.evaluate("document.documentElement.scrollWidth"))
            if shots:
                page.screenshot(os.path.join(shots, "live-390.png"))
        # Many viewers at once: every stream is given the same update.
        got = []
        threads = [threading.Thread(target=lambda: got.append(service.first_event())) for _ in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        check(len(got) == 20 and all(g is not None for g in got), "20 pages following at once are each sent updates")
    finally:
        service.end()


def main():
    program, part = sys.argv[1], sys.argv[2]
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    folder = tempfile.mkdtemp(prefix="nqx-live-")
    try:
        if part in ("still", "all"):
            still_log(program, folder)
        if part in ("several", "all"):
            several(program, folder)
        if part in ("follows", "all"):
            follows(program, folder, shots)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return outcome()


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
