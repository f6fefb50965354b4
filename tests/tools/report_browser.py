#!/usr/bin/python3
"""Reports of recorded logs opened in Debian's Chromium (headless, in real
time) and read as drawn: no script error, every chart drawn and described,
the figures shown those computed, chart sizes that hold still, track and
scatter at equal scale, a page that fits a phone, prints without stranded
headings, zooms by wheel and keyboard, and a palette that stays apart for
the common colour-vision deficiencies. With --screenshots DIR, PNGs of each
page at 1400 and 390 px and of its printed first page.

usage: report_browser.py NQX_VDD DATA_FOLDER [--screenshots DIR]
Run by Debian's own python3: it drives Chromium with python3-websocket.
"""
import itertools
import os
import subprocess
import sys
import tempfile
import time

from chromium_page import Chromium_Page
from report_testing import check, outcome, page_data
from timed_receiver import sentence

LOGS = [
    ("drive", "ublox8-nl8002u_gn-gntxt-antstatus-drive.nmea"),
    ("standing", "telit-he910_gp-static-1hz.nmea"),
    ("four constellations", "ublox9-neom9n_gn-four-constellation-gsv.nmea"),
    ("RTK rover", "ublox9-zedf9p-simplertk2b_gn-rtk-rover.nmea"),
    ("two recordings", "trimble_gn-rtk-overlong.nmea"),
    ("multi-band", "ublox9-zedf9p_gn-multiband-gsv.nmea"),
]
CANVASES = ["track-chart", "fix-strip-chart", "enu-chart", "satellites-chart", "dop-chart", "altitude-chart"]
SECTION_HEADINGS = {"Summary", "Track", "Sky", "Signals", "Over time", "Integrity", "Corrections", "Time"}

# Machado, Oliveira and Fernandes (2009), full severity, on linear RGB.
VISION = {
    "normal": [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
    "protanopia": [[0.152286, 1.052583, -0.204868], [0.114503, 0.786281, 0.099216], [-0.003882, -0.048116, 1.051998]],
    "deuteranopia": [[0.367322, 0.860646, -0.227968], [0.280085, 0.672501, 0.047413], [-0.011820, 0.042940, 0.968881]],
    "tritanopia": [[1.255528, -0.076749, -0.178779], [-0.078411, 0.930809, 0.147602], [0.004733, 0.691367, 0.303900]],
}
LEAST_DELTA_E = 15


def seen_as(colour, matrix):
    """CIELAB of an sRGB colour as a viewer with that vision sees it."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    rgb = [linear(int(colour[i:i + 2], 16)) for i in (1, 3, 5)]
    r, g, b = [min(1, max(0, sum(matrix[row][k] * rgb[k] for k in range(3)))) for row in range(3)]
    x, y, z = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047, 0.2126 * r + 0.7152 * g + 0.0722 * b, \
        (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883
    f = [t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116 for t in (x, y, z)]
    return 116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])


def palette_apart(page):
    for name in ("SYSTEM_COLOURS", "CLASS_COLOURS"):
        colours = page.evaluate("Object.values(%s)" % name)
        for vision, matrix in VISION.items():
            worst = min((sum((p - q) ** 2 for p, q in zip(seen_as(a, matrix), seen_as(b, matrix))) ** 0.5, a, b)
                        for a, b in itertools.combinations(colours, 2))
            check(worst[0] >= LEAST_DELTA_E, "%s under %s: %s and %s only %.1f apart" % (name, vision, worst[1], worst[2], worst[0]))
    # The C/N0 ramp: apart step from step, and none of it a constellation's colour.
    bands = [b[1] for b in page.evaluate("SNR_BANDS")]
    systems = page.evaluate("Object.values(SYSTEM_COLOURS)")
    check(not set(c.upper() for c in bands) & set(c.upper() for c in systems), "C/N0 colours apart from the systems'")
    for vision, matrix in VISION.items():
        worst = min(sum((p - q) ** 2 for p, q in zip(seen_as(a, matrix), seen_as(b, matrix))) ** 0.5
                    for a, b in zip(bands[1:], bands[2:]))
        check(worst >= LEAST_DELTA_E, "C/N0 steps under %s only %.1f apart" % (vision, worst))
    shapes = page.evaluate("CLASS_SHAPES")
    check(len(set(shapes)) == len(shapes) == len(page.evaluate("CLASS_COLOURS")), "a marker shape for each fix class")


def heights(page):
    return page.evaluate("[...document.querySelectorAll('canvas')].map(c => [c.id, Math.round(c.getBoundingClientRect().height)])")


def printed_headings_stranded(pdf):
    pages = int([line.split()[-1] for line in subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
                 .splitlines() if line.startswith("Pages:")][0])
    stranded = []
    for n in range(1, pages + 1):
        text = subprocess.run(["pdftotext", "-layout", "-f", str(n), "-l", str(n), pdf, "-"], capture_output=True,
                              text=True).stdout
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        if lines and lines[-1] in SECTION_HEADINGS:
            stranded.append((n, lines[-1]))
    return pages, stranded


def zooms(page):
    """The wheel narrows every time chart together; a double-click restores them; + from the keyboard narrows."""
    span = "(() => { const s = Chart.getChart('dop-chart').scales.x; return s.max - s.min; })()"
    other = "(() => { const s = Chart.getChart('altitude-chart').scales.x; return s.max - s.min; })()"
    before = page.evaluate(span)
    page.evaluate("(() => { const c = document.getElementById('dop-chart'); const r = c.getBoundingClientRect();"
                  " c.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, clientX: r.left + r.width / 2,"
                  " clientY: r.top + r.height / 2, bubbles: true, cancelable: true})); })()")
    narrowed, linked = page.evaluate(span), page.evaluate(other)
    page.evaluate("document.getElementById('dop-chart').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
    restored = page.evaluate(span)
    page.evaluate("(() => { const c = document.getElementById('dop-chart'); c.focus();"
                  " c.dispatchEvent(new KeyboardEvent('keydown', {key: '+', bubbles: true})); })()")
    keyed = page.evaluate(span)
    # Panned right far past the end, zoomed in: the window stops at the data's end.
    end = "(() => { const s = Chart.getChart('dop-chart'); return [s.scales.x.max, s.options.scales.x.max]; })()"
    page.evaluate("document.getElementById('dop-chart').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
    last = page.evaluate(end)[0]
    page.evaluate("(() => { const c = document.getElementById('dop-chart'); c.focus();"
                  " c.dispatchEvent(new KeyboardEvent('keydown', {key: '+', bubbles: true}));"
                  " for (let k = 0; k < 30; ++k) c.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true})); })()")
    panned = page.evaluate(end)[0]
    check(abs(panned - last) < 1e-6 and page.evaluate(span) < 0.9 * before,
          "pan stops at the data's end: %s, the end %s" % (panned, last))
    return before, narrowed, linked, restored, keyed


def main():
    program, data = os.path.abspath(sys.argv[1]), sys.argv[2]
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
    with tempfile.TemporaryDirectory() as tmp:
        for what, name in LOGS:
            page_path = os.path.join(tmp, name.replace(".nmea", ".html"))
            r = subprocess.run([program, "report", os.path.join(data, name), "-o", page_path], capture_output=True,
                               text=True, timeout=120)
            check(r.returncode == 0, "%s: report exit %d %s" % (what, r.returncode, r.stderr))
            figures = page_data(page_path)[0]
            with Chromium_Page("file://" + page_path, width=1400, height=1000) as page:
                page.wait_for("document.body.dataset.drawn === 'yes'")
                started = time.monotonic()
                check(page.evaluate("document.body.dataset.errors") == "0",
                      "%s: script errors: %s" % (what, page.evaluate("document.getElementById('script-errors').textContent")))
                drawn = page.evaluate("[...document.querySelectorAll('canvas')].filter(c => Chart.getChart(c)).map(c => c.id)")
                for canvas in CANVASES:
                    check(canvas in drawn, "%s: %s drawn" % (what, canvas))
                # Each band a multi-band receiver heard, its own bars; a single band's page has none.
                bands = figures["signals"].get("bands")
                check((what in ("multi-band", "RTK rover")) == (bands is not None) and
                      (bands is None or page.evaluate("Chart.getChart('snr-bands-chart').data.datasets.length") ==
                       len(bands["groups"]) >= 2),
                      "%s: C/N0 by band drawn only for a receiver of several bands (%s)" % (what, bands and bands["groups"]))
                unlabelled = page.evaluate("[...document.querySelectorAll('canvas, #sky-plot')].filter(c => !c.closest('[hidden]'))"
                                           ".filter(c => c.tabIndex !== 0 || !c.getAttribute('aria-label')).map(c => c.id)")
                check(not unlabelled, "%s: every chart takes focus and says what it shows: %s" % (what, unlabelled))
                s = figures["summary"]
                shown = {k: page.evaluate("(document.getElementById('figure-%s') || {}).textContent" % k)
                         for k in ("epochs", "fixes", "satellites", "constellations", "rate", "ttff", "no-fix")}
                check(shown["epochs"] == str(s["epochs"]), "%s: epochs shown %s, computed %s" % (what, shown["epochs"], s["epochs"]))
                check(shown["fixes"] == str(s["fixes"]), "%s: fixes shown" % what)
                check(shown["satellites"] == str(s["satellites"]), "%s: satellites shown" % what)
                check(shown["constellations"] == (", ".join(s["constellations"]) or "none"), "%s: constellations shown" % what)
                check(shown["rate"] == "%.2f Hz" % s["rate_hz"], "%s: rate shown %s" % (what, shown["rate"]))
                check(page.evaluate("document.querySelectorAll('#sky-plot circle.satellite').length") ==
                      len(figures["sky"]["satellites"]), "%s: a dot on the sky plot for each satellite" % what)
                check(page.evaluate("!document.getElementById('scatter-figure').hidden") == figures["track"]["standing"],
                      "%s: the scatter with CEP shown exactly when the receiver stood" % what)
                if what == "standing":
                    check(shown["ttff"].startswith("37.0 s") and shown["no-fix"] == "37 (16.5 %)",
                          "cold start: first fix %s, without a fix %s" % (shown["ttff"], shown["no-fix"]))
                if what == "two recordings":
                    check(page.evaluate("(document.getElementById('figure-data-gaps') || {}).textContent || ''")
                          .startswith("1, the longest 10 min"), "the pause between recordings is told as a gap")
                # Equal scale: a metre east as long as a metre north.
                for chart in ("track-chart", "scatter-chart"):
                    if chart not in drawn:
                        continue
                    x, y = page.evaluate("(() => { const c = Chart.getChart('%s'); const x = c.scales.x, y = c.scales.y;"
                                         " return [x.getPixelForValue(x.min + 1e-3) - x.getPixelForValue(x.min),"
                                         " y.getPixelForValue(y.min) - y.getPixelForValue(y.min + 1e-3)]; })()" % chart)
                    check(abs(x - y) <= 0.005 * max(x, y), "%s: %s at %.3f px/mm east, %.3f north" % (what, chart, x, y))
                # Sizes that hold still: at 1 s and at 6 s of real time.
                time.sleep(max(0.0, started + 1 - time.monotonic()))
                early = heights(page)
                time.sleep(max(0.0, started + 6 - time.monotonic()))
                late = heights(page)
                check(early == late, "%s: chart heights moved: %s then %s" % (what, early, late))
                if what == "four constellations":
                    for canvas in ("cn0-chart", "visibility-chart", "error-chart"):
                        check(canvas in drawn, "%s: %s drawn" % (what, canvas))
                    tracks = figures["signal_tracks"]
                    key = page.evaluate("(document.querySelector('#visibility-plot').closest('figure')"
                                        ".querySelector('.chart-key') || {}).textContent || ''")
                    text = page.evaluate("document.getElementById('visibility-chart').getAttribute('aria-label')")
                    check(key.startswith("C/N0 (dB-Hz): ") and "45 and up" in key and
                          all(t["label"] in text for t in tracks) and "When each of" in text,
                          "the heard chart has its key and names its satellites: %s / %s" % (key, text[:120]))
                    check(page.evaluate("Chart.getChart('visibility-chart').data.datasets.length") == len(tracks) ==
                          figures["summary"]["satellites"], "a line of the visibility timeline for each satellite")
                    strokes = "new Set([...document.querySelectorAll('#sky-plot polyline')].map(p => p.getAttribute('stroke'))).size"
                    by_system = page.evaluate(strokes)
                    page.evaluate("(() => { const t = document.getElementById('sky-by-snr'); t.checked = true; t.onchange(); })()")
                    by_snr = page.evaluate("[...document.querySelectorAll('#sky-plot polyline')].every(p => "
                                           "SNR_BANDS.some(b => b[1] === p.getAttribute('stroke')))")
                    check(by_system > 1 and by_snr and page.evaluate("document.querySelectorAll('#sky-plot circle.satellite').length")
                          == len(figures["sky"]["satellites"]), "the sky plot coloured by C/N0 on request")
                    palette_apart(page)
                    before, narrowed, linked, restored, keyed = zooms(page)
                    check(narrowed < 0.9 * before and abs(linked - narrowed) < 1e-9 and abs(restored - before) < 1e-9
                          and keyed < 0.9 * before, "zoom: %s -> wheel %s (linked %s), reset %s, key %s" % (
                              before, narrowed, linked, restored, keyed))
                if shots:
                    os.makedirs(shots, exist_ok=True)
                    page.screenshot(os.path.join(shots, name.replace(".nmea", ".png")))
                pdf = os.path.join(tmp, name.replace(".nmea", ".pdf"))
                page.pdf(pdf)
                pages, stranded = printed_headings_stranded(pdf)
                check(not stranded, "%s: printed, %d pages, headings alone at a page's foot: %s" % (what, pages, stranded))
                # Drawn again at the paper's width (letter, 12 mm margins: 726
                # px), not at the screen's 1400, whose right part was cut off.
                widest = page.evaluate("Number(document.body.dataset.printedWidest || 0)")
                check(0 < widest <= 760, "%s: printed, every chart drawn at the paper's width (widest %d px)" % (what, widest))
                if shots:
                    subprocess.run(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", pdf,
                                    os.path.join(shots, name.replace(".nmea", "-print"))], check=False)
                # A phone.
                page.resize(360, 800)
                page.wait_for("document.documentElement.clientWidth === 360")
                # Charts follow a resize a frame or two later.
                try:
                    page.wait_for("document.documentElement.scrollWidth <= 360", timeout=10)
                except RuntimeError:
                    pass
                width = page.evaluate("document.documentElement.scrollWidth")
                check(width <= 360, "%s: %d px wide at 360 px" % (what, width))
                if shots:
                    page.resize(390, 844)
                    page.wait_for("document.documentElement.clientWidth === 390")
                    page.screenshot(os.path.join(shots, name.replace(".nmea", "-390.png")))
            print("%s: %s epochs, %s satellites, drawn; %d printed pages" % (what, shown["epochs"], shown["satellites"], pages))
        # A long run: zoomed in, the time charts draw every epoch in sight,
        # where the whole run's view holds one in a few; reset, the whole again.
        long_log = os.path.join(tmp, "hours.nmea")
        with open(long_log, "w") as f:
            for k in range(9000):
                hms = "%02d%02d%02d.00" % (k // 3600, k // 60 % 60, k % 60)
                f.write(sentence("GPGGA,%s,5050.0000,N,00420.0000,E,1,08,%.1f,80.0,M,46.0,M,," % (hms, 0.9 + k % 7 / 10)))
                f.write(sentence("GPRMC,%s,A,5050.0000,N,00420.0000,E,0.0,,030127,,,A" % hms))
        page_path = os.path.join(tmp, "hours.html")
        r = subprocess.run([program, "report", long_log, "-o", page_path], capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "two and a half hours: report exit %d %s" % (r.returncode, r.stderr))
        with Chromium_Page("file://" + page_path, width=1400, height=1000) as page:
            page.wait_for("document.body.dataset.drawn === 'yes'")
            in_sight = ("(() => { const c = Chart.getChart('dop-chart'); const x = c.options.scales.x;"
                        " return [c.data.datasets[0].data.filter(p => p.x >= x.min && p.x <= x.max && p.y !== null).length,"
                        " x.max - x.min, c.data.datasets[0].data.length]; })()")
            whole = page.evaluate(in_sight)
            page.evaluate("(() => { const c = document.getElementById('dop-chart'); c.focus();"
                          " for (let k = 0; k < 20; ++k) c.dispatchEvent(new KeyboardEvent('keydown', {key: '+', bubbles: true})); })()")
            zoomed = page.evaluate(in_sight)
            other = page.evaluate("(() => { const c = Chart.getChart('altitude-chart'); const x = c.options.scales.x;"
                                  " return c.data.datasets[0].data.filter(p => p.x >= x.min && p.x <= x.max).length; })()")
            page.evaluate("document.getElementById('dop-chart').dispatchEvent(new KeyboardEvent('keydown', {key: '0', bubbles: true}))")
            back = page.evaluate(in_sight)
            check(whole[0] < 0.5 * whole[1] and zoomed[0] >= zoomed[1] - 2 and other >= zoomed[1] - 2 and back == whole,
                  "two and a half hours: zoomed to %.0f s, %d of its epochs drawn (the whole run's view: %d in %.0f s; the linked "
                  "altitude chart %d); reset, %d again" % (zoomed[1], zoomed[0], whole[0], whole[1], other, back[0]))
            check(page.evaluate("document.body.dataset.errors") == "0", "two and a half hours: no script error")

        # Two runs in one page: both tracks on one map at equal scale, both runs' signals.
        rover = os.path.join(data, "ublox9-zedf9p-simplertk2b_gn-rtk-rover.nmea")
        page_path = os.path.join(tmp, "compare.html")
        r = subprocess.run([program, "report", rover, rover, "-o", page_path], capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "compare: exit %d %s" % (r.returncode, r.stderr))
        with Chromium_Page("file://" + page_path, width=1400, height=1000) as page:
            page.wait_for("document.body.dataset.drawn === 'yes'")
            check(page.evaluate("document.body.dataset.errors") == "0", "compare: no script error")
            check(page.evaluate("!document.getElementById('compare-section').hidden && "
                                "Chart.getChart('compare-track-chart').data.datasets.every(d => d.data.length === 60) && "
                                "Chart.getChart('compare-snr-chart').data.datasets.length === 2"),
                  "compare: both tracks of 60 positions and both runs' signals drawn")
            x, y = page.evaluate("(() => { const c = Chart.getChart('compare-track-chart'); const x = c.scales.x, y = c.scales.y;"
                                 " return [x.getPixelForValue(x.min + 1e-3) - x.getPixelForValue(x.min),"
                                 " y.getPixelForValue(y.min) - y.getPixelForValue(y.min + 1e-3)]; })()")
            check(abs(x - y) <= 0.005 * max(x, y), "compare: equal scale, %.3f and %.3f px/mm" % (x, y))
            figures = page_data(page_path)[0]
            cep = page.evaluate("[...document.querySelectorAll('#compare-table tbody tr')].filter(r => "
                                "r.cells[0].textContent === 'all fixes: CEP50').map(r => [r.cells[1].textContent, "
                                "r.cells[2].textContent])")
            check(len(cep) == 1 and cep[0][0] == cep[0][1] != "n/a" and figures["track"]["all"]["standing"] and
                  figures["track"]["all"]["positions"] == 60,
                  "compare: an all-fixes row, the same for a run beside itself (%s)" % cep)
            if shots:
                page.screenshot_of("#compare-section", os.path.join(shots, "compare.png"))
        # The integrity section of the scenarios: the level strip beside the
        # fix strip, the receiver's RF state when it gave one, and each change
        # of level with its cause.
        scenarios = os.path.join(os.path.dirname(os.path.abspath(data)), "integrity")
        for name, level, rf in (("spoofing-takeover-cn0-and-drift.nmea", "spoofed", False),
                                ("interference-mon-hw-rising.nmea", "jammed", True)):
            page_path = os.path.join(tmp, name.replace(".nmea", ".html"))
            r = subprocess.run([program, "report", os.path.join(scenarios, name), "-o", page_path], capture_output=True,
                               text=True, timeout=120)
            check(r.returncode == 0, "%s: report exit %d %s" % (name, r.returncode, r.stderr))
            g = page_data(page_path)[0]["integrity"]
            check(g is not None and sum(g["counts"]) > 0, "%s: integrity figures" % name)
            with Chromium_Page("file://" + page_path, width=1400, height=1000) as page:
                page.wait_for("document.body.dataset.drawn === 'yes'")
                check(page.evaluate("document.body.dataset.errors") == "0", "%s: no script error" % name)
                drawn = page.evaluate("[...document.querySelectorAll('canvas')].filter(c => Chart.getChart(c)).map(c => c.id)")
                for canvas in ["integrity-strip-chart", "cn0-spread-chart"] + (["rf-chart"] if rf else []):
                    check(canvas in drawn, "%s: %s drawn" % (name, canvas))
                check(page.evaluate("!document.getElementById('integrity-section').hidden"), "%s: section shown" % name)
                rows = page.evaluate("[...document.querySelectorAll('#integrity-events tbody tr')]"
                                     ".map(r => [...r.children].map(c => c.textContent))")
                check(len(rows) == len(g["events"]) and any(r[1] == level for r in rows),
                      "%s: a row per change of level, %s among them: %s" % (name, level, rows[:4]))
                check(all(r[2] for r in rows), "%s: each change with its cause" % name)
                if shots:
                    page.screenshot_of("#integrity-section", os.path.join(shots, name.replace(".nmea", "-integrity.png")))
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
