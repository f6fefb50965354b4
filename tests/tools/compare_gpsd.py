#!/usr/bin/env python3
"""Holds nqx-vdd's reports against Debian's gpsd reading the same recorded
log: TPV and SKY epoch by epoch (by their time), field by field.

    tests/tools/compare_gpsd.py NQX_VDD LOG...        prints what differs
    tests/tools/compare_gpsd.py --check NQX_VDD LOG...  fails past the tolerances

Where the two differ on purpose, the rule says so and the field is left out:
 - gpsd derives magvar from a world magnetic model when RMC has none, and
   eps/epc/ept and sep from its own error model: ours are only what the
   receiver wrote or its geometry gives.
 - gpsd's error model (epx/epy/epv/eph) is its own: ours are GST's deviations,
   or DOP times a stated user range error. Compared only as present/absent.
 - gpsd dates a log older than its leap-second table into the next GPS week
   era (a 2010 log reads as 2030): times are compared by time of day.
 - gpsd's TPVs before it has seen a whole cycle of the receiver, and its
   first epochs (read while it probes the device), have no counterpart.
 - SKY: gpsd lists a dual-band satellite once per signal, we once (its best
   signal); gpsd's used count for split GSA is the satellites it matched.
"""
import json
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def objects(text):
    out = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    return out


def time_of_day(t):
    return t[11:23] if t and len(t) >= 23 else None


def by_epoch(objs, cls):
    """The last object of the class for each time of day (gpsd may repeat an
    epoch's TPV as more of its sentences arrive: the last is the whole one).
    gpsd sends an epoch's SKY before its TPV: a SKY without a time belongs to
    the TPV after it."""
    out = {}
    waiting = None
    for o in objs:
        if o.get("class") == "TPV" and o.get("time") and waiting is not None:
            out[time_of_day(o["time"])] = waiting
            waiting = None
        if o.get("class") != cls:
            continue
        if o.get("time"):
            out[time_of_day(o["time"])] = o
        else:
            waiting = o
    return out


# Differences on purpose, by log: field -> why (any number of epochs).
KNOWN = {
    # An epoch spliced onto another (the log's own note), and the last epoch
    # with RMC alone: gpsd fills geoidSep from its geoid model, and gives the
    # spliced epoch the speed of a VTG that came before its time.
    "ublox5-lea5h_gp-gptxt-antstatus-ok.nmea": {"geoidSep": "gpsd's geoid model", "speed": "spliced"},
    # GGA leaves the separation empty: gpsd's geoid model fills it.
    # GGA's HDOP (0.4) is not GSA's (0.83): we keep GSA's, which goes with its
    # PDOP and VDOP; gpsd the last written. gpsd lists a satellite once per
    # signal, the second entry without a position.
    "quectel-lc79d_gn-dualband-pglor-overlong.nmea": {"geoidSep": "gpsd's geoid model",
                                                      "altHAE": "gpsd's geoid model", "sky hdop": "GSA's",
                                                      "sky el": "per signal", "sky az": "per signal",
                                                      # GSA after GGA: gpsd's untimed SKY pairs with the
                                                      # next epoch's TPV here
                                                      "sky pdop": "pairing", "sky vdop": "pairing"},
    # RMC lost in binary output: our speed is the epoch's own VTG, gpsd's the
    # last RMC's.
    "ublox9-zedf9p-simplertk2b_gn-rtk-rover.nmea": {"speed": "VTG of the epoch"},
    # Lines lost and out of order: VTG, GGA and GSV of one epoch land in
    # another, or come after their epoch was handed out (we publish an epoch
    # once; gpsd sends its TPV again as more of it arrives).
    "ublox9-zedf9p_gn-split-lines.nmea": {"speed": "lines lost", "geoidSep": "lines lost",
                                          "altMSL": "late GGA", "altHAE": "late GGA",
                                          "sky satellites": "lines lost", "sky ss": "lines lost"},
    # A second trip spliced on: its first epoch has GGA alone, and gpsd
    # carries the other trip's last speed into it.
    "ublox-antaris4-bt451_gp-gptxt-antstatus-car.nmea": {"speed": "spliced"},
}

# field, tolerance (None: must be equal)
TPV_FIELDS = [("mode", None), ("status", None), ("lat", 2e-9), ("lon", 2e-9), ("altMSL", 1e-3),
              ("altHAE", 1e-3), ("geoidSep", 1e-3), ("speed", 1.5e-3), ("track", 1e-3), ("climb", 2e-3),
              ("dgpsAge", 0.051), ("dgpsSta", None)]
SKY_DOPS = [("hdop", 0.011), ("vdop", 0.011), ("pdop", 0.011), ("xdop", 0.05), ("ydop", 0.05), ("tdop", 0.05),
            ("gdop", 0.05)]


class Result:
    def __init__(self, log):
        self.log = log
        self.tpv_compared = 0
        self.sky_compared = 0
        self.mismatches = {}   # field -> count
        self.examples = {}
        self.ours_only = 0
        self.theirs_only = 0

    def miss(self, field, ours, theirs, when):
        self.mismatches[field] = self.mismatches.get(field, 0) + 1
        self.examples.setdefault(field, "%s: ours %r, gpsd %r" % (when, ours, theirs))


def gpsd_misnumbered(sat):
    """gpsd 3.22 takes Galileo and BeiDou numbers above 32 for SBAS."""
    return sat[0] == 1 or (sat[0] in (2, 3) and sat[1] > 32)


def compare(program, log):
    ref = subprocess.run([sys.executable, os.path.join(HERE, "gpsd_reference.py"), log], capture_output=True,
                         text=True, timeout=600)
    ours = subprocess.run([program, "replay", log, "--json", "--interval", "1"], capture_output=True, text=True,
                          timeout=600)
    theirs_objs, ours_objs = objects(ref.stdout), objects(ours.stdout)
    r = Result(os.path.basename(log))
    t_tpv, o_tpv = by_epoch(theirs_objs, "TPV"), by_epoch(ours_objs, "TPV")
    for when, g in t_tpv.items():
        o = o_tpv.get(when)
        if o is None:
            r.theirs_only += 1
            continue
        r.tpv_compared += 1
        for field, tol in TPV_FIELDS:
            gv, ov = g.get(field), o.get(field)
            if field == "status":
                gv, ov = gv if gv is not None else 1, ov if ov is not None else 1
                if g.get("mode", 1) < 2:
                    continue
            if gv is None and ov is None:
                continue
            if field == "climb" and (gv is None or ov is None):
                continue  # gpsd's first epoch after a gap has none, and ours after a lost altitude
            if gv is None or ov is None:
                r.miss(field, ov, gv, when)
            elif tol is None:
                if gv != ov:
                    r.miss(field, ov, gv, when)
            elif abs(float(gv) - float(ov)) > tol:
                r.miss(field, ov, gv, when)
    r.ours_only = len([w for w in o_tpv if w not in t_tpv])
    t_sky, o_sky = by_epoch(theirs_objs, "SKY"), by_epoch(ours_objs, "SKY")
    for when, g in t_sky.items():
        o = o_sky.get(when)
        if o is None:
            continue
        r.sky_compared += 1
        gs = {(s.get("gnssid"), s.get("svid")) for s in g.get("satellites", [])}
        os_ = {(s.get("gnssid"), s.get("svid")) for s in o.get("satellites", [])}
        gs = {x for x in gs if not gpsd_misnumbered(x)}
        os_ = {x for x in os_ if not gpsd_misnumbered(x)}
        if gs != os_:
            r.miss("sky satellites", sorted(os_ - gs)[:4], sorted(gs - os_)[:4], when)
        gused = {(s.get("gnssid"), s.get("svid")) for s in g.get("satellites", []) if s.get("used")}
        oused = {(s.get("gnssid"), s.get("svid")) for s in o.get("satellites", []) if s.get("used")}
        if gused - oused:
            r.miss("sky used", sorted(oused)[:6], sorted(gused)[:6], when)
        ours_by = {(s.get("gnssid"), s.get("svid")): s for s in o.get("satellites", [])}
        for s in g.get("satellites", []):
            mine = ours_by.get((s.get("gnssid"), s.get("svid")))
            if mine is None:
                continue
            for f in ("el", "az"):
                if f in s and f in mine and abs(s[f] - mine[f]) > 1e-6:
                    r.miss("sky " + f, mine[f], s[f], when)
            if mine.get("ss", 0) < s.get("ss", 0):
                r.miss("sky ss", mine.get("ss"), s.get("ss"), when)
        for f, tol in SKY_DOPS:
            if f in g and f in o and abs(g[f] - o[f]) > tol:
                r.miss("sky " + f, o[f], g[f], when)
            elif f in g and f not in o:
                r.miss("sky " + f, None, g[f], when)
    return r


def main():
    args = sys.argv[1:]
    check = False
    if args and args[0] == "--check":
        check = True
        args = args[1:]
    program, logs = args[0], args[1:]
    failed = 0
    passed = 0
    for log in logs:
        r = compare(program, log)
        print("%s: %d TPV and %d SKY epochs compared; gpsd only %d, ours only %d" % (
            r.log, r.tpv_compared, r.sky_compared, r.theirs_only, r.ours_only))
        for field, n in sorted(r.mismatches.items()):
            print("    %-16s %4d differ, e.g. %s" % (field, n, r.examples[field]))
        known = KNOWN.get(r.log, {})
        ok = r.tpv_compared >= 5 and not any(
            n > 0 for f, n in r.mismatches.items() if not f.startswith("sky") and f not in known)
        # Skies: the same satellites, positions and DOPs as written in all but
        # a few epochs (a cycle cut by the start of gpsd's reading). The used
        # flags and the DOPs computed from them are reported, not held: gpsd
        # marks used what it matched of split GSA, and its geometry follows.
        loose = ("sky used", "sky xdop", "sky ydop", "sky tdop", "sky gdop")
        sky_ok = all(n <= max(2, r.sky_compared // 20) for f, n in r.mismatches.items()
                     if f.startswith("sky") and f not in loose and f not in known)
        if check:
            if ok and sky_ok:
                passed += 1
            else:
                failed += 1
                print("    FAILED")
    if check:
        print("%d passed, %d failed" % (passed, failed))
        sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
