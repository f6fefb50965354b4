#!/usr/bin/env python3
"""nqx-vdd report as a user runs it: a standing receiver's scatter worked out
here from the log's own GGA sentences (apart from the program's code), the
summary against the log, and bad input: a file that is not NMEA, a page that
cannot be written, a log without a fix.

usage: report_check.py NQX_VDD DATA_FOLDER
"""
import math
import os
import re
import subprocess
import sys
import tempfile

from report_testing import checked_sentences, check, gga_sentences, outcome, page_data




def sentence(body):
    total = 0
    for c in body.encode():
        total ^= c
    return "$%s*%02X\r\n" % (body, total)


def run(program, *args, cwd=None):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=120, cwd=cwd)


def gga_positions(log):
    """Latitude and longitude of every GGA with a fix, one per time."""
    seen = {}
    for when, fix, lat, lon, _ in gga_sentences(log):
        if when and fix and lat is not None:
            seen[when] = (lat, lon)
    return list(seen.values())


def percentile(values, p):
    v = sorted(values)
    at = p * (len(v) - 1)
    lo = int(math.floor(at))
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (at - lo)


def independent_scatter(positions):
    # A sphere of the mean radius: a different Earth than the program's ellipsoid,
    # so agreement to a few per mille shows both right.
    r = 6371008.8
    lat0 = sum(p[0] for p in positions) / len(positions)
    lon0 = sum(p[1] for p in positions) / len(positions)
    d = []
    for lat, lon in positions:
        x = math.radians(lon - lon0) * r * math.cos(math.radians(lat0))
        y = math.radians(lat - lat0) * r
        d.append(math.hypot(x, y))
    rms = math.sqrt(sum(x * x for x in d) / len(d))
    return {"n": len(d), "cep50": percentile(d, 0.5), "cep95": percentile(d, 0.95), "drms2": 2 * rms,
            "lat": lat0, "lon": lon0}


def live_report(program, data, tmp):
    """report live on a pseudo-terminal fed with a recorded log: it records for
    --seconds, keeps the lines in --capture, then writes its page."""
    import pty
    import threading
    import time
    import tty
    master, slave = pty.openpty()
    tty.setraw(slave)
    port = os.ttyname(slave)
    with open(os.path.join(data, "ublox9-neom9n_gn-four-constellation-gsv.nmea"), "rb") as f:
        lines = [line.rstrip(b"\r\n") + b"\r\n" for line in f if line.startswith(b"$")]
    sent = []
    stop = threading.Event()

    def feed():
        # Two seconds of a receiver without a fix or a time, then the log at
        # about 60 lines a second, as a receiver at 115200 bd would send it.
        for _ in range(20):
            if stop.is_set():
                return
            os.write(master, b"$GPGGA,,,,,,0,,,,M,,M,,*66\r\n")
            sent.append(b"$GPGGA,,,,,,0,,,,M,,M,,*66\r\n")
            time.sleep(0.1)
        for line in lines:
            if stop.is_set():
                return
            os.write(master, line)
            sent.append(line)
            time.sleep(1 / 60)

    page = os.path.join(tmp, "live.html")
    capture = os.path.join(tmp, "live.nmea")
    writer = threading.Thread(target=feed)
    program_run = subprocess.Popen([program, "report", "live", "--port", port, "--seconds", "5", "-o", page,
                                    "--capture", capture], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)  # the port is open and set up before the first line
    writer.start()
    out, err = program_run.communicate(timeout=60)
    stop.set()
    writer.join()
    os.close(master)
    os.close(slave)
    check(program_run.returncode == 0, "report live: exit 0, got %d %s" % (program_run.returncode, err))
    check(os.path.exists(page), "report live: the page written")
    d = page_data(page)[0]
    check(d["summary"]["source"] == port and d["summary"]["epochs"] > 0,
          "report live: epochs from the port (%s)" % d["summary"]["epochs"])
    # The silent start counted: from the first line received or, as here where
    # the log runs faster than its own clock, by the receiver's times.
    check(d["summary"]["ttff_s"] >= 1.0,
          "report live: time to first fix with the silent start: %s s from %s" %
          (d["summary"]["ttff_s"], d["summary"]["ttff_from"]))
    with open(capture, "rb") as f:
        kept = f.read()
    # What was received while the run lasted: the capture is what was sent, from the start.
    check(len(kept) > 0 and b"".join(sent).startswith(kept), "report live: the capture holds the lines sent")
    r = run(program, "report", "live", "-o", page)
    check(r.returncode == 2 and "--seconds" in r.stderr, "report live needs --seconds")


def gga_cycles(log):
    """Each GGA of the log (one a cycle): whether it has a fix."""
    return [fix for _, fix, _, _, _ in gga_sentences(log)]


def cycle_figures(program, data, tmp):
    """Every cycle counted, those without a time too; a pause in the
    recording told apart from fix loss; dates of invalid sentences not
    believed; each class of fix measured apart."""
    def report(path, name):
        out = os.path.join(tmp, name + ".html")
        r = run(program, "report", path, "-o", out)
        check(r.returncode == 0, "%s: exit 0, got %d %s" % (name, r.returncode, r.stderr))
        return page_data(out)[0] if r.returncode == 0 else None

    # A cold start (the receiver's cycles before its first fix carry no time)
    # and a flight that loses its fix: every GGA is an epoch.
    for name, log in (("cold start", "telit-he910_gp-static-1hz.nmea"), ("airborne", "aerorust-nmea1_gp-gl-airborne-dgps.nmea")):
        cycles = gga_cycles(os.path.join(data, log))
        d = report(os.path.join(data, log), name.replace(" ", "-"))
        if d is None:
            continue
        s = d["summary"]
        without = cycles.count(False)
        first_fix = cycles.index(True)
        no_fix = {c["name"]: c for c in s["classes"]}["no fix"]
        check(s["epochs"] == len(cycles) and no_fix["count"] == without,
              "%s: %d epochs, %d without a fix; the log's GGA %d, %d without" % (name, s["epochs"], no_fix["count"],
                                                                                 len(cycles), without))
        check(abs(s["ttff_s"] - first_fix * 1.0) < 0.5, "%s: first fix after %s s, the log's %d cycles" % (name, s["ttff_s"], first_fix))
        check(abs(no_fix["share"] - 100.0 * without / len(cycles)) < 0.01, "%s: the no-fix share" % name)
    d = report(os.path.join(data, "telit-he910_gp-static-1hz.nmea"), "cold")
    check(d["summary"]["untimed"] == 37 and d["summary"]["satellites"] == 7, "cold start: 37 cycles without a time, 7 satellites")

    # A log without a single fix, its satellites heard all the same.
    nofix = os.path.join(tmp, "cold-only.nmea")
    with open(os.path.join(data, "telit-he910_gp-static-1hz.nmea"), "rb") as f, open(nofix, "wb") as out:
        for raw in f:
            if raw.startswith(b"$GPGGA,1"):
                break
            out.write(raw)
    d = report(nofix, "cold-only")
    check(d["summary"]["epochs"] == 37 and d["summary"]["fixes"] == 0 and d["summary"]["satellites"] > 0 and
          len(d["signals"]["last"]) > 0, "no fix at all: 37 epochs, satellites heard: %s" % d["summary"]["satellites"])

    # Two recordings ten minutes apart: a gap in the data, no fix lost, no line across it.
    d = report(os.path.join(data, "trimble_gn-rtk-overlong.nmea"), "pause")
    s, series = d["summary"], d["series"]
    check(len(s["data_gaps"]) == 1 and 600 < s["data_gaps"][0]["seconds"] < 660 and s["longest_gap_s"] == 0,
          "pause: one gap in the data (%s), no stretch without a fix (%s s)" % (s["data_gaps"], s["longest_gap_s"]))
    check(s["recorded_s"] < 60, "pause: %s s recorded" % s["recorded_s"])
    gap = series["gaps"][0] if series["gaps"] else [0, 0]
    inside = [i for i, t in enumerate(series["t"]) if gap[0] < t < gap[1]]
    check(len(inside) == 1 and series["hdop"][inside[0]] is None and series["east"][inside[0]] is None,
          "pause: the lines broken inside the gap")
    # Its DGPS and RTK fixed positions, 4.6 m apart, each around its own mean.
    by_class = {c["name"]: c for c in d["track"]["by_class"]}
    check(set(by_class) == {"DGPS", "RTK fixed"} and by_class["RTK fixed"]["cep95"] < 0.01 and
          by_class["DGPS"]["cep95"] > 1, "pause: spread by class %s" % {k: v["cep95"] for k, v in by_class.items()})
    check(d["track"]["scatter"]["name"] == "RTK fixed", "pause: the scatter drawn is the RTK fixed one")
    millimetres = [p for p in d["track"]["scatter"]["points"] if round(p[0] * 1e4) % 10 != 0]
    check(millimetres, "pause: positions to a tenth of a millimetre in the page")

    # After a cold boot the receiver writes invalid RMC dated 1999, 2006, 2010:
    # not believed, the run is seconds long, not decades.
    d = report(os.path.join(os.path.dirname(data), "se4100l-gp320fw_gp-coldboot-corrupt.nmea"), "garbage-dates")
    s = d["summary"]
    check(s["not_believed"] > 0 and s["duration_s"] < 120 and s["start"].startswith("2019-04-07"),
          "garbage dates: %s not believed, %s s from %s" % (s["not_believed"], s["duration_s"], s["start"]))

    # A log cut in the middle of its last epoch's sky: the last whole sky is shown.
    source = os.path.join(data, "ublox9-neom9n_gn-four-constellation-gsv.nmea")
    cut = os.path.join(tmp, "cut.nmea")
    lines = open(source, "rb").read().splitlines(keepends=True)
    last_gsv = max(i for i, line in enumerate(lines) if line[3:6] == b"GSV" and line.split(b",")[2] == b"1")
    with open(cut, "wb") as out:
        out.writelines(lines[:last_gsv + 1])
    whole = report(source, "whole")
    d = report(cut, "cut")
    check(len(d["signals"]["last"]) >= len(whole["signals"]["last"]) - 2,
          "cut mid-sky: %d satellites shown at the end, the whole log %d" % (len(d["signals"]["last"]),
                                                                          len(whole["signals"]["last"])))


def compared(program, data, tmp):
    """Two logs in one report: the second run's figures are those it has
    alone; a log beside itself lies on itself."""
    first = os.path.join(data, "ublox9-zedf9p-simplertk2b_gn-rtk-rover.nmea")
    second = os.path.join(data, "telit-he910_gp-static-1hz.nmea")
    pages = {}
    for name, args in (("alone", [second]), ("both", [first, second]), ("itself", [first, first])):
        out = os.path.join(tmp, "compare-%s.html" % name)
        r = run(program, "report", *args, "-o", out)
        check(r.returncode == 0, "compare %s: exit %d %s" % (name, r.returncode, r.stderr))
        pages[name] = page_data(out)[0] if r.returncode == 0 else {}
    alone, both, itself = pages["alone"], pages["both"], pages["itself"]
    c = both.get("compare", {})
    for key in ("epochs", "fixes", "ttff_s", "satellites", "classes"):
        check(c.get("summary", {}).get(key) == alone["summary"][key], "compare: the second run's %s as alone" % key)
    check(c.get("by_class") == alone["track"]["by_class"], "compare: the second run's spread as alone")
    check(both["summary"]["source"].endswith("rtk-rover.nmea") and both["track"]["by_class"] == itself["track"]["by_class"],
          "compare: the first run is the page's own")
    check(c.get("mean_apart_m", 0) > 1e6, "compare: Belgium and California lie far apart: %s" % c.get("mean_apart_m"))
    same = itself.get("compare", {})
    check(same.get("mean_apart_m") == 0 and same.get("points") == itself["track"]["points"],
          "compare: a log beside itself lies on itself")
    check("compare" not in alone, "one log: no comparison")
    # At the same instants: a log beside itself is 0 m from itself at every fix;
    # two logs of other days share no instant.
    apart = same.get("apart", {})
    check(apart.get("matched") == itself["summary"]["fixes"] and set(apart.get("m", [1])) == {0},
          "compare: itself at the same instants, %s of %d fixes, apart %s" % (
              apart.get("matched"), itself["summary"]["fixes"], set(apart.get("m", []))))
    check(c.get("apart", {}).get("matched") == 0, "compare: runs of other days share no instant")


def live_backlog_report(program, tmp):
    """Epochs a receiver sent before report live read the port (the line's
    buffer held five without a fix) arrive at once with the first fix: the
    time to first fix is the receiver's five seconds, not 0."""
    import pty
    import threading
    import tty
    master, slave = pty.openpty()
    tty.setraw(slave)

    def epoch(k, fixed):
        hms = "1200%02d.00" % k
        return (sentence("GPRMC,%s,%s,5155.55442,N,00434.65873,E,0.2,,030127,,,A" % (hms, "A" if fixed else "V")) +
                sentence("GPGGA,%s,5155.55442,N,00434.65873,E,%d,08,0.9,45.4,M,46.9,M,," % (hms, 1 if fixed else 0))
                ).encode()

    for k in range(5):
        os.write(master, epoch(k, False))
    page = os.path.join(tmp, "backlog.html")
    process = subprocess.Popen([program, "report", "live", "--port", os.ttyname(slave), "--seconds", "4", "-o", page],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    stop = threading.Event()

    def receiver():
        # The receiver goes on at its own pace, a fix each second.
        for k in range(5, 9):
            if stop.wait(1):
                return
            os.write(master, epoch(k, True))

    writer = threading.Thread(target=receiver)
    writer.start()
    out, err = process.communicate(timeout=60)
    stop.set()
    writer.join()
    os.close(master)
    os.close(slave)
    s = page_data(page)[0]["summary"] if process.returncode == 0 else {}
    check(s.get("ttff_s") == 5.0 and s.get("ttff_from") == "the first epoch received" and s["classes"][0]["count"] >= 5,
          "report live after a backlog of five epochs without a fix: first fix after %s s from %s" %
          (s.get("ttff_s"), s.get("ttff_from")))


def live_time_report(program, tmp):
    """report live on a receiver that writes each second 180 ms after the top of
    the local second: the Time section tells the delay and its spread."""
    receiver = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              "timed_receiver.py"), "--delay", "0.180", "--jitter", "0.003"],
                                stdout=subprocess.PIPE, text=True)
    try:
        port = receiver.stdout.readline().strip()
        page = os.path.join(tmp, "live-time.html")
        r = run(program, "report", "live", "--port", port, "--seconds", "8", "-o", page)
        check(r.returncode == 0, "report live (time): exit 0, got %d %s" % (r.returncode, r.stderr))
        t = page_data(page)[0]["time"]
        check(t is not None and t["samples"] >= 3, "report live: a Time section with trusted epochs: %s" % t)
        if t:
            # A busy machine only makes a first byte read later: a margin above.
            check(170 < t["mean_ms"] < 215 and t["jitter_ms"] < 25,
                  "report live: first byte %.1f ms after the second, jitter %.1f ms" % (t["mean_ms"], t["jitter_ms"]))
            check(sum(t["bins"]["counts"]) == t["samples"], "report live: every trusted epoch in the histogram")
            check(t["applied"] == "none" and t["pps_edges"] == 0, "report live: no offset learned without a "
                  "synchronised clock or PPS, no PPS: %s %s" % (t["applied"], t["pps_edges"]))
        # A log's epochs have no arrival: no Time section.
        check(page_data(os.path.join(tmp, "static.html"))[0]["time"] is None, "a replay has no Time section")
    finally:
        receiver.kill()
        receiver.wait()


def gps_band_averages(log):
    """Each GPS satellite's C/N0 averaged by NMEA signal ID over the log's
    GPGSV sentences whose checksum holds, read apart from the program:
    {(prn, signal): average}."""
    sums = {}
    for f in checked_sentences(log, r"^\$GPGSV,"):
        signal = int(f[-1], 16) if (len(f) - 4) % 4 == 1 and f[-1] else 0
        for k in range(4, len(f) - 3, 4):
            if f[k] and f[k + 3]:
                a = sums.setdefault((int(f[k]), signal), [0, 0])
                a[0] += int(f[k + 3])
                a[1] += 1
    return {key: a[0] / a[1] for key, a in sums.items()}


def main():
    program, data = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        # A multi-band receiver: each GPS satellite's C/N0 on L1 C/A (signal 1)
        # and L2C-L (6), each band's own, worked out here.
        log = os.path.join(data, "ublox9-zedf9p_gn-multiband-gsv.nmea")
        out = os.path.join(tmp, "multiband.html")
        r = run(program, "report", log, "-o", out)
        bands = page_data(out)[0]["signals"].get("bands") or {"groups": [], "satellites": []}
        mine = gps_band_averages(log)
        groups = bands["groups"]
        check(r.returncode == 0 and groups[:2] == ["L1 · E1 · B1 · G1", "L2 · G2"],
              "multi-band: its bands (%s)" % groups)
        matched = 0
        for sat in bands["satellites"]:
            if sat["system"] != "GPS" or len(groups) < 2:
                continue
            prn = int(sat["label"][1:])
            for k, signal in ((0, 1), (1, 6)):
                want, got = mine.get((prn, signal)), sat["snr"][k]
                check((want is None and got is None) or (want is not None and got is not None and abs(want - got) < 0.051),
                      "multi-band: G%02d signal %d averaged %s, worked out apart %s" % (prn, signal, got, want))
                matched += want is not None
        check(matched >= 10 and any(k[1] == 6 for k in mine), "multi-band: %d GPS averages by band compared" % matched)

        # A standing receiver: the scatter, worked out here.
        log = os.path.join(data, "telit-he910_gp-static-1hz.nmea")
        out = os.path.join(tmp, "static.html")
        r = run(program, "report", log, "-o", out)
        check(r.returncode == 0, "static log: exit 0, got %d: %s" % (r.returncode, r.stderr))
        data_, page = page_data(out)
        mine = independent_scatter(gga_positions(log))
        t = data_["track"]
        check(t["standing"], "the static log is told standing")
        check(t["positions"] == mine["n"], "positions %d, GGA with a fix %d" % (t["positions"], mine["n"]))
        spread = t["scatter"]
        check(spread["name"] == "3D" and spread["positions"] == mine["n"], "the scatter is the 3D fixes'")
        for key in ("cep50", "cep95", "drms2"):
            check(abs(spread[key] - mine[key]) <= 0.005 * mine[key] + 0.005,
                  "%s %.4f m, worked out apart %.4f m" % (key, spread[key], mine[key]))
        check(abs(t["mean"]["latitude"] - mine["lat"]) < 1e-7 and abs(t["mean"]["longitude"] - mine["lon"]) < 1e-7,
              "the mean position")
        s = data_["summary"]
        gga = sum(1 for line in open(log, "rb") if line.startswith(b"$GPGGA"))
        counted = {n["name"]: n["count"] for n in s["sentences"]}
        check(counted.get("GPGGA") == gga, "GPGGA counted %s, in the log %d" % (counted.get("GPGGA"), gga))
        check(s["talkers"] == ["GP"] and s["constellations"] == ["GPS"], "talkers and constellations")
        check(s["rate_hz"] == 1.0, "1 Hz, got %s" % s["rate_hz"])
        # The Telit writes no GST: its estimate is DOP-based, and says its confidence.
        check([c["estimate_source"] for c in t["by_class"]] == ["DOP × a user range error, 95 %"] and
              data_["series"]["estimate_sources"] == ["DOP × a user range error, 95 %"],
              "the estimate named with its confidence: %s" % [c["estimate_source"] for c in t["by_class"]])
        check(s["overwritten"] == 0, "no fix overwritten")
        check("<h1>Receiver report: telit-he910_gp-static-1hz.nmea</h1>" in page and s["source"] == log,
              "the page headed by the log's name, its path in the summary")
        check("CEP95 %.3f m" % spread["cep95"] in r.stdout, "the summary line states CEP95: " + r.stdout)
        check("http://" not in page.replace("http://www.w3.org/2000/svg", "") and "https://" not in
              re.sub(r"/\*![\s\S]*?\*/", "", page).replace("https://www.chartjs.org", ""),
              "the page loads nothing from a network")

        cycle_figures(program, data, tmp)
        compared(program, data, tmp)

        # An RTK log: the fix's class against the age of its corrections, each
        # age as the log's GGA wrote it; a log without ages has no such series.
        log = os.path.join(data, "trimble_gn-rtk-overlong.nmea")
        out = os.path.join(tmp, "rtk.html")
        r = run(program, "report", log, "-o", out)
        check(r.returncode == 0, "RTK log: exit 0")
        series = page_data(out)[0]["series"]
        ages = [float(line.split(b",")[13]) for line in open(log, "rb")
                if line[3:6] == b"GGA" and len(line.split(b",")) > 14 and line.split(b",")[13]]
        got = [a for a in series.get("correction_age", []) if a is not None]
        check(len(got) == len(ages) and all(abs(a - b) < 0.051 for a, b in zip(got, ages)),
              "RTK log: %d correction ages drawn, the GGA hold %d" % (len(got), len(ages)))
        check(series.get("fix_classes", [None] * 6)[5] == "RTK fixed" and 5 in series["fix"],
              "RTK log: the fix classes drawn beside them, RTK fixed among them")
        check("correction_age" not in data_["series"], "the static log (no ages) has no corrections chart")

        # A day at 1 Hz with 18 outages of 8 s: every outage drawn, though
        # the run is thinned to one epoch in 29 for drawing.
        long_log = os.path.join(tmp, "a-day.nmea")
        outages = [1000 + k * 4700 for k in range(18)]
        with open(long_log, "w") as f:
            for k in range(24 * 3600):
                h, m, sec = k // 3600, k // 60 % 60, k % 60
                hms = "%02d%02d%02d.00" % (h, m, sec)
                fixed = not any(o <= k < o + 8 for o in outages)
                # A spike of one epoch each, off the thinning's stride: altitude, HDOP.
                altitude, hdop = (580.0 if k == 50001 else 80.0), (9.9 if k == 70003 else 0.9)
                f.write(sentence("GPGGA,%s,5050.0000,N,00420.0000,E,%d,08,%.1f,%.1f,M,46.0,M,," %
                                 (hms, 1 if fixed else 0, hdop, altitude)))
                f.write(sentence("GPRMC,%s,%s,5050.0000,N,00420.0000,E,0.0,,030127,,,A" % (hms, "A" if fixed else "V")))
        out = os.path.join(tmp, "a-day.html")
        r = run(program, "report", long_log, "-o", out)
        series = page_data(out)[0]["series"]
        runs = sum(1 for a, b in zip([1] + series["fix"], series["fix"]) if a != 0 and b == 0)
        check(r.returncode == 0 and runs == 18 and len(series["t"]) <= 2 * 3000 + 4 * 18,
              "a day: %d of 18 outages drawn, %d points" % (runs, len(series["t"])))
        check(max(a for a in series["altitude"] if a is not None) == 580.0
              and max(h for h in series["hdop"] if h is not None) == 9.9,
              "a day: a spike of one epoch drawn among 86,400 (altitude %s, HDOP %s)" %
              (max(a for a in series["altitude"] if a is not None), max(h for h in series["hdop"] if h is not None)))

        # A cold start with two fixes and its cycle kept through garbage dates: 1 Hz.
        out = os.path.join(tmp, "cold.html")
        r = run(program, "report", os.path.join(data, "se4100l-gp320fw_gp-coldboot-corrupt.nmea"), "-o", out)
        check(r.returncode == 0 and page_data(out)[0]["summary"]["rate_hz"] == 1.0,
              "cold start: 1 Hz, got %s" % page_data(out)[0]["summary"]["rate_hz"])

        # A car's log joined out of order: 15:25 first, then 14:33. Two stretches
        # a pause apart, in the recording's order; the run spans 14:33 to 15:25.
        out = os.path.join(tmp, "car-order.html")
        r = run(program, "report", os.path.join(data, "ublox-antaris4-bt451_gp-gptxt-antstatus-car.nmea"), "-o", out)
        d = page_data(out)[0]
        s, t = d["summary"], d["series"]["t"]
        check(r.returncode == 0 and len(s["time_back"]) == 1 and abs(s["time_back"][0]["seconds"] - 3122.5) < 0.01 and
              s["start"] < s["end"] and s["start"].endswith("14:33:06.000Z") and
              3122 < s["duration_s"] < 3130 and s["recorded_s"] < 15 and len(s["data_gaps"]) == 1 and
              all(a <= b for a, b in zip(t, t[1:])),
              "time running back: %s, %s to %s over %s s, recorded %s s, gaps %s" %
              (s["time_back"], s["start"], s["end"], s["duration_s"], s["recorded_s"], s["data_gaps"]))

        # A walk: two 2D fixes together are no receiver standing still.
        out = os.path.join(tmp, "walk.html")
        r = run(program, "report", os.path.join(data, "sirf2-haicom305n_gp-walk.nmea"), "-o", out)
        track = page_data(out)[0]["track"]
        two_d = [c for c in track["by_class"] if c["name"] == "2D"]
        check(r.returncode == 0 and two_d and two_d[0]["positions"] < track["standing_least_positions"] and
              not two_d[0]["standing"] and not track["standing"] and track["scatter"] is None,
              "walk: no CEP from %s 2D positions" % (two_d[0]["positions"] if two_d else None))

        # A car's u-blox writes DOPs of 99.99 while it has no fix: none is drawn.
        out = os.path.join(tmp, "car.html")
        r = run(program, "report", os.path.join(data, "ublox-antaris4-bt451_gp-gptxt-antstatus-car.nmea"), "-o", out)
        series = page_data(out)[0]["series"]
        drawn = [(d, f) for key in ("hdop", "pdop") for d, f in zip(series[key], series["fix"]) if d is not None]
        check(r.returncode == 0 and drawn and all(d < 99.99 and f != 0 for d, f in drawn),
              "DOPs drawn only for fixes, no placeholder: max %s" % max((d for d, f in drawn), default=None))

        # Lines refused, by reason, against the log's own count.
        log = os.path.join(data, "ublox5-neo5q-firefly2_gp-bad-checksums.nmea")
        out = os.path.join(tmp, "bad.html")
        r = run(program, "report", log, "-o", out)
        check(r.returncode == 0, "bad checksums: exit 0")
        refused = data_ = page_data(out)[0]["summary"]["refused"]
        bad = 0
        for raw in open(log, "rb"):
            line = raw.strip().decode("ascii", "replace")
            if line.startswith("$") and re.search(r"\*[0-9A-Fa-f]{2}$", line):
                body, sum_ = line[1:].rsplit("*", 1)
                total = 0
                for c in body.encode():
                    total ^= c
                bad += int(sum_, 16) != total
        check(refused["checksum"] == bad, "checksum refusals %d, in the log %d" % (refused["checksum"], bad))

        # Not NMEA: refused as replay refuses it, and no page.
        junk = os.path.join(tmp, "junk.txt")
        with open(junk, "w") as f:
            f.write("hello\nworld\n")
        out = os.path.join(tmp, "junk.html")
        r = run(program, "report", junk, "-o", out)
        check(r.returncode == 1, "not NMEA: exit 1, got %d" % r.returncode)
        check("no NMEA sentence in " + junk in r.stderr, "not NMEA: the replay's message: " + r.stderr)
        check(not os.path.exists(out), "not NMEA: no page")

        # A page that cannot be written: a clear error, nothing left behind.
        folder = os.path.join(tmp, "no-such-folder")
        r = run(program, "report", log, "-o", os.path.join(folder, "x.html"))
        check(r.returncode == 1 and "cannot write the report to" in r.stderr, "unwritable: " + r.stderr)
        r = run(program, "report", log, "-o", tmp)
        check(r.returncode == 1 and "cannot write the report to" in r.stderr, "a folder as the page: " + r.stderr)
        check(not [n for n in os.listdir(tmp) if ".partial-" in n], "no partial file left")

        # No fix at all: a page that says so, exit 0.
        nofix = os.path.join(tmp, "nofix.nmea")
        with open(nofix, "w") as f:
            for k in range(5):
                body = "GPGGA,1200%02d.00,,,,,0,00,99.9,,M,,M,," % k
                total = 0
                for c in body.encode():
                    total ^= c
                f.write("$%s*%02X\r\n" % (body, total))
        r = run(program, "report", nofix, cwd=tmp)
        check(r.returncode == 0, "no fix: exit 0, got %d %s" % (r.returncode, r.stderr))
        check("no fix" in r.stdout, "no fix: the summary says so: " + r.stdout)
        check(os.path.exists(os.path.join(tmp, "nofix.html")), "the default page name: the log's, in the current folder")
        d = page_data(os.path.join(tmp, "nofix.html"))[0]
        check(d["summary"]["fixes"] == 0 and d["summary"]["epochs"] == 5, "no fix: 5 epochs, 0 fixes")

        # The unit's profile reports too (whole seconds, its 12-satellite view).
        out = os.path.join(tmp, "unit.html")
        r = run(program, "report", os.path.join(data, "ublox5-lea5h_gp-gptxt-antstatus-ok.nmea"), "--unit", "-o", out)
        check(r.returncode == 0, "--unit: exit 0 " + r.stderr)
        d = page_data(out)[0]
        check(d["summary"]["profile"] == "unit" and d["summary"]["fixes"] > 0, "--unit: fixes read")
        live_time_report(program, tmp)
        live_report(program, data, tmp)
        live_backlog_report(program, tmp)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
