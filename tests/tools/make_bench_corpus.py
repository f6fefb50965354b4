#!/usr/bin/env python3
"""Writes the benchmark corpus, mixed.nmea, from ten of the recorded logs in
tests/data/real: their GP GGA, GSA, RMC, GSV and TXT sentences with a right
upper-case checksum and at most 80 characters, in file order, CR LF after each,
the whole cycle seven times. Byte for byte the corpus of tests/data/SOURCES.md
(its SHA-256 is checked).

    make_bench_corpus.py DATA_REAL_DIR OUT
"""
import hashlib
import os
import re
import sys

FILES = [
    "signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea",
    "aerorust-nmea1_gp-gl-airborne-dgps.nmea",
    "telit-he910_gp-static-1hz.nmea",
    "quectel-ec21_gp-fix-loss.nmea",
    "sirf2-haicom305n_gp-walk.nmea",
    "sirf4-bu353s4_gp-dgps.nmea",
    "ublox5-lea5h_gp-gptxt-antstatus-ok.nmea",
    "ublox-antaris4-bt451_gp-gptxt-antstatus-car.nmea",
    "ublox5-nl551e_gp-gptxt-antstatus.nmea",
    "casic-quectel-l76k_gn-gptxt-antenna-ok.nmea",
]
REPEATS = 7
SHA256 = "7472afae6ae6966b8a48f7b1258b660502d407ec753f2738583f5eec68636021"
SENTENCE = re.compile(rb"^\$GP(GGA|GSA|RMC|GSV|TXT),[^*]*\*([0-9A-F]{2})$")


def kept(line):
    m = SENTENCE.match(line)
    if m is None or len(line) > 80:
        return False
    checksum = 0
    for c in line[1:line.index(b"*")]:
        checksum ^= c
    return checksum == int(m.group(2), 16)


def main():
    real, out = sys.argv[1], sys.argv[2]
    cycle = []
    for name in FILES:
        with open(os.path.join(real, name), "rb") as f:
            for raw in f.read().splitlines():
                line = raw.rstrip(b"\r")
                if kept(line):
                    cycle.append(line + b"\r\n")
    data = b"".join(cycle) * REPEATS
    digest = hashlib.sha256(data).hexdigest()
    if digest != SHA256:
        sys.exit("make_bench_corpus: the corpus came out different (sha256 %s)" % digest)
    tmp = out + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
