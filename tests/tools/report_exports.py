#!/usr/bin/env python3
"""nqx-vdd report --gpx, --kml and --csv, read back by programs that are not
ours: Debian's gpsbabel reads the GPX and the KML, Python's csv the CSV. Each
point against the log's own GGA sentences, each stretch of the recording a
segment of its own, each epoch a row.

usage: report_exports.py NQX_VDD DATA_FOLDER
"""
import csv
import io
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from report_testing import check, gga_sentences, outcome, page_data

LOGS = [
    # name, segments (stretches of recording with a fix)
    ("telit-he910_gp-static-1hz.nmea", 1),
    ("trimble_gn-rtk-overlong.nmea", 2),
]


def gga_fixes(log):
    """(time of day, latitude, longitude, altitude) of each GGA with a fix, in order."""
    return [(when, lat, lon, alt) for when, fix, lat, lon, alt in gga_sentences(log) if fix and lat is not None]


def babel(fmt, path, out="unicsv,utc=0"):
    r = subprocess.run(["gpsbabel", "-t", "-i", fmt, "-f", path, "-o", out, "-F", "-"], capture_output=True,
                       text=True, timeout=60)
    check(r.returncode == 0, "gpsbabel read %s: %s" % (path, r.stderr))
    return r.stdout


def points_match(what, rows, fixes, timed=True):
    check(len(rows) == len(fixes), "%s: %d points, the log's GGA with a fix %d" % (what, len(rows), len(fixes)))
    for row, (when, lat, lon, alt) in zip(rows, fixes):
        if abs(float(row["Latitude"]) - lat) > 1e-6 or abs(float(row["Longitude"]) - lon) > 1e-6:
            check(False, "%s: %s,%s where the GGA of %s has %.7f,%.7f" % (what, row["Latitude"], row["Longitude"], when, lat, lon))
            return
        if alt is not None and abs(float(row["Altitude"]) - alt) > 0.051:  # unicsv writes tenths
            check(False, "%s: altitude %s where the GGA of %s has %s" % (what, row["Altitude"], when, alt))
            return
        if timed and row["Time"].replace(":", "")[:6] != when[:6]:
            check(False, "%s: time %s where the GGA has %s" % (what, row["Time"], when))
            return


def main():
    program, data = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        for name, segments in LOGS:
            log = os.path.join(data, name)
            base = os.path.join(tmp, name.replace(".nmea", ""))
            r = subprocess.run([program, "report", log, "-o", base + ".html", "--gpx", base + ".gpx", "--kml",
                                base + ".kml", "--csv", base + ".csv"], capture_output=True, text=True, timeout=120)
            check(r.returncode == 0, "%s: exit %d %s" % (name, r.returncode, r.stderr))
            if r.returncode != 0:
                continue
            page = page_data(base + ".html")[0]
            fixes = gga_fixes(log)
            # GPX: every position, its time and height; a segment per stretch.
            gpx = list(csv.DictReader(io.StringIO(babel("gpx", base + ".gpx"))))
            points_match(name + " GPX", gpx, fixes)
            check(babel("gpx", base + ".gpx", "gpx").count("<trkseg>") == segments,
                  "%s GPX: %d segments" % (name, segments))
            # KML: the same points, read by gpsbabel from gx:Track.
            kml = list(csv.DictReader(io.StringIO(babel("kml", base + ".kml"))))
            points_match(name + " KML", kml, fixes)
            # CSV: a row per epoch, every row as wide as the header.
            with open(base + ".csv", newline="") as f:
                rows = list(csv.reader(f))
            header, body = rows[0], rows[1:]
            check(len(body) == page["summary"]["epochs"], "%s CSV: %d rows, %d epochs" % (name, len(body), page["summary"]["epochs"]))
            check(all(len(row) == len(header) for row in body), "%s CSV: every row %d cells" % (name, len(header)))
            table = [dict(zip(header, row)) for row in body]
            fixed = [row for row in table if row["latitude"]]
            check(len(fixed) == len(fixes) and all(abs(float(a["latitude"]) - b[1]) < 1e-9 and
                                                  abs(float(a["longitude"]) - b[2]) < 1e-9 for a, b in zip(fixed, fixes)),
                  "%s CSV: the positions as the GGA wrote them" % name)
            untimed = [row for row in table if not row["utc"]]
            check(len(untimed) == page["summary"]["untimed"] and all(row["fix_class"] == "no fix" for row in untimed),
                  "%s CSV: %d epochs without a time, all without a fix" % (name, len(untimed)))
            check(all(row["placed_utc"] for row in table), "%s CSV: every epoch placed in time" % name)
        # A walk with 2D fixes: those lie on the ground in the KML, the 3D ones at their height.
        walk = os.path.join(data, "sirf2-haicom305n_gp-walk.nmea")
        r = subprocess.run([program, "report", walk, "-o", os.path.join(tmp, "walk.html"), "--kml",
                            os.path.join(tmp, "walk.kml"), "--csv", os.path.join(tmp, "walk.csv")],
                           capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "walk: exit %d %s" % (r.returncode, r.stderr))
        with open(os.path.join(tmp, "walk.csv"), newline="") as f:
            classes = [row["fix_class"] for row in csv.DictReader(f) if row["latitude"]]
        tree = ET.parse(os.path.join(tmp, "walk.kml"))
        kml = "{http://www.opengis.net/kml/2.2}"
        gx = "{http://www.google.com/kml/ext/2.2}"
        ground = absolute = 0
        for track in tree.iter(gx + "Track"):
            n = len(track.findall(gx + "coord"))
            if track.find(kml + "altitudeMode").text == "clampToGround":
                ground += n
            else:
                absolute += n
        check(classes.count("2D") > 0 and ground == classes.count("2D") and absolute == len(classes) - ground,
              "walk KML: %d 2D fixes on the ground (%d), the other %d at their height" %
              (classes.count("2D"), ground, absolute))
        # A log whose name holds a control byte and bytes that are not UTF-8:
        # the GPX and KML stay well-formed XML.
        odd = os.path.join(os.fsencode(tmp), b"walk\x01\xff\xfe<&>.nmea")
        with open(os.path.join(data, LOGS[0][0]), "rb") as f, open(odd, "wb") as g:
            g.write(f.read())
        r = subprocess.run([os.fsencode(program), b"report", odd, b"-o", os.path.join(os.fsencode(tmp), b"odd.html"),
                            b"--gpx", os.path.join(os.fsencode(tmp), b"odd.gpx"),
                            b"--kml", os.path.join(os.fsencode(tmp), b"odd.kml")], capture_output=True, timeout=120)
        check(r.returncode == 0, "a log of any name: exit %d" % r.returncode)
        for kind in ("gpx", "kml"):
            x = subprocess.run(["xmllint", "--noout", os.path.join(tmp, "odd." + kind)], capture_output=True,
                               timeout=60)
            check(x.returncode == 0, "odd.%s is well-formed XML: %s" % (kind, x.stderr[:300].decode(errors="replace")))
        # The unit's profile: the 40-byte record's fields.
        out = os.path.join(tmp, "unit.csv")
        r = subprocess.run([program, "report", os.path.join(data, "ublox5-lea5h_gp-gptxt-antstatus-ok.nmea"), "--unit",
                            "-o", os.path.join(tmp, "unit.html"), "--csv", out], capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "--unit --csv: exit 0 " + r.stderr)
        with open(out, newline="") as f:
            rows = list(csv.DictReader(f))
        check(rows and "latitude_units" in rows[0] and any(int(row["latitude_units"]) != 0 for row in rows),
              "--unit --csv: the records' own units")
        # An export that cannot be written: refused before the run, nothing left behind.
        r = subprocess.run([program, "report", os.path.join(data, LOGS[0][0]), "-o", os.path.join(tmp, "x.html"),
                            "--gpx", os.path.join(tmp, "no-such-folder", "x.gpx")], capture_output=True, text=True, timeout=60)
        check(r.returncode == 1 and "cannot write the GPX to" in r.stderr and not os.path.exists(os.path.join(tmp, "x.html")),
              "an unwritable GPX: " + r.stderr)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
