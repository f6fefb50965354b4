#!/usr/bin/env python3
"""nqx-vdd receiver against simulated receivers of each family on
pseudo-terminals, and through a running serve: settings read, changed in RAM,
acknowledged and read back; a refusal, a silence and a reboot put back; unsafe
changes refused; a dry run that writes nothing; speed changes followed; the
service's settings applied at start without a write for what the receiver
holds; and nothing written to a receiver that was not asked.

    receiver_config.py NQX_VDD
"""
import json
import os
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from receiver_simulator import Simulator  # noqa: E402
from report_testing import check, connectable, free_port, outcome, wait_until  # noqa: E402

PROGRAM = sys.argv[1]


# Each answer waited for this long: the simulator answers at once, but a
# loaded machine (sanitizer builds beside) may take its thread away a while.
PATIENCE_MS = "4000"


def receiver(sim, *args, baud=None):
    patience = [] if "--patience" in args else ["--patience", PATIENCE_MS]
    command = ([PROGRAM, "receiver", "--port", sim.path] + (["--baud", str(baud)] if baud else []) + patience +
               list(args))
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def period_of(sim):
    with sim.lock:
        return sim.period_ms()


def saved_period(sim):
    keep, sim.ram = sim.ram, sim.saved
    try:
        return sim.period_ms()
    finally:
        sim.ram = keep


def changes(sim):
    with sim.lock:
        return list(sim.changes)


# What each family takes besides the rate, and how it reads back in the simulator.
FAMILIES = {
    "ubx9": (["model=automotive", "systems=gps,galileo", "nmea.GSV=0", "pps=1Hz,100ms,falling", "talker=GN"],
             lambda s: s.ram[0x20110021] == 4 and s.ram[0x10310025] == 0 and s.ram[0x209100c5] == 0 and
             s.ram[0x1005000b] == 0 and s.ram[0x20930031] == 3),
    "ubx8": (["model=sea", "systems=gps,glonass", "nmea.GSV=0", "pps=1Hz,100ms,rising", "nmea-version=4.0"],
             lambda s: s.ram[("NAV5",)][2] == 5 and s.ram[("MSG", 0xF0, 3)][3] == 0 and s.ram[("NMEA",)][1] == 0x40 and
             s.ram[("TP5",)][16:20] == (100000).to_bytes(4, "little")),
    "mtk": (["nmea.GSV=0", "nmea.ZDA=1"], lambda s: s.ram["outputs"][5] == 0 and s.ram["outputs"][17] == 1),
}


def family_checks():
    for family, (extra, holds) in FAMILIES.items():
        sim = Simulator(family)
        try:
            shown = receiver(sim)
            check(shown.returncode == 0 and "rate=1Hz (1000 ms)" in shown.stdout,
                  "%s: shown with its rate: %s %s" % (family, shown.stdout, shown.stderr))
            check(family != "ubx9" or "model: ZED-F9P" in shown.stdout and "protocol: 27.31" in shown.stdout,
                  "%s: identified from MON-VER" % family)
            check(family != "ubx8" or "protocol: 14.00" in shown.stdout, "ubx8: the real MON-VER read")
            check(family != "mtk" or "model: PA6H" in shown.stdout, "mtk: identified from PMTK705")
            check(changes(sim) == [], "%s: showing changes nothing" % family)

            # A dry run asks, and prints the bytes it would write.
            dry = receiver(sim, "--dry-run", "rate=2", "nmea.GSV=0")
            check(dry.returncode == 0 and "would write rate=2Hz (500 ms): " in dry.stdout and changes(sim) == [],
                  "%s: a dry run writes nothing: %s" % (family, dry.stdout))

            done = receiver(sim, "rate=2", *extra)
            check(done.returncode == 0, "%s: set: %s %s" % (family, done.stdout, done.stderr))
            with sim.lock:
                check(sim.period_ms() == 500 and holds(sim), "%s: the receiver holds what was asked" % family)
            check("written, taken: rate=2Hz" in done.stderr, "%s: each write logged: %s" % (family, done.stderr))
            check(saved_period(sim) == 1000, "%s: RAM only without --save" % family)

            before = len(changes(sim))
            again = receiver(sim, "rate=2", *extra)
            check(again.returncode == 0 and "nothing changed" in again.stdout and len(changes(sim)) == before,
                  "%s: asked again, nothing written: %s" % (family, again.stdout))

            kept = receiver(sim, "--save", "rate=2")
            check(kept.returncode == 0, "%s: --save: %s" % (family, kept.stdout))
            if family == "mtk":
                check("nothing to save" in kept.stdout, "mtk: its settings are its own to keep")
            else:
                check(saved_period(sim) == 500, "%s: saved past a power cycle" % family)
        finally:
            sim.close()


def fault_checks():
    # (family, fault, settings, what the output says, the RAM's rate afterwards)
    cases = [
        ("ubx9", {"nak": ["0x20110021"]}, ["rate=5", "nmea.GSV=0", "model=automotive"], "refused by the receiver", 1000),
        ("ubx8", {"nak": ["CFG-NAV5"]}, ["rate=2", "nmea.GSV=0", "model=automotive"], "refused by the receiver", 1000),
        ("mtk", {"nak": ["PMTK314"]}, ["rate=2", "nmea.GSV=0"], "refused by the receiver", 1000),
        ("ubx9", {"silent": ["0x30210001"]}, ["rate=5", "nmea.GSV=0"], "not acknowledged", 1000),
        ("ubx8", {"reboot": ["CFG-RATE"]}, ["rate=2", "nmea.GSV=0"], "read back rate=1Hz (1000 ms), not 2Hz (500 ms)", 1000),
        ("mtk", {"reboot": ["PMTK220"]}, ["rate=2", "nmea.GSV=0", "--save"], "read back rate=1Hz", 1000),
    ]
    for family, fault, settings, said, rate in cases:
        sim = Simulator(family, **fault)
        try:
            r = receiver(sim, "--patience", "2000", *settings)
            check(r.returncode == 1 and said in r.stdout,
                  "%s %s: %s (%d): %s %s" % (family, fault, said, r.returncode, r.stdout, r.stderr))
            check(period_of(sim) == rate and saved_period(sim) == 1000,
                  "%s %s: put back, nothing saved (rate %d)" % (family, fault, period_of(sim)))
        finally:
            sim.close()


def safety_checks():
    cases = [
        ("ubx9", ["nmea-output=off"], "leaves the driver nothing to read"),
        ("ubx8", ["nmea=GSA,GSV"], "the driver reads no fix"),
        ("ubx8", ["rate=5"], "more than 9600 bit/s carries"),
        ("ubx9", ["speed=12345"], "not one the driver's port"),
    ]
    for family, settings, said in cases:
        sim = Simulator(family)
        try:
            r = receiver(sim, *settings)
            check(r.returncode == 2 and said in r.stdout and changes(sim) == [],
                  "%s %s refused unwritten: %s" % (family, settings, r.stdout))
        finally:
            sim.close()
    sim = Simulator("ubx8")
    try:
        r = receiver(sim, "--force", "rate=5")
        check(r.returncode == 0 and period_of(sim) == 200 and "forced" in r.stderr,
              "--force writes what is refused otherwise: %s %s" % (r.stdout, r.stderr))
    finally:
        sim.close()


def speed_checks():
    for family, speed in (("ubx9", 115200), ("ubx8", 57600), ("mtk", 38400)):
        sim = Simulator(family)
        try:
            r = receiver(sim, "speed=%d" % speed)
            check(r.returncode == 0 and sim.speed == speed, "%s: moved to %d: %s %s" % (family, speed, r.stdout, r.stderr))
            # Found again at its new speed, asked at each.
            shown = receiver(sim)
            check(shown.returncode == 0 and "speed: %d" % speed in shown.stdout,
                  "%s: found at %d: %s" % (family, speed, shown.stdout))
        finally:
            sim.close()


def watch_tpv(port, count=2, seconds=60):
    """TPVs with a fix a gpsd client reads from serve."""
    s = socket.create_connection(("127.0.0.1", port), timeout=seconds)
    s.sendall(b'?WATCH={"enable":true,"json":true};\n')
    got, buffer = [], b""
    s.settimeout(seconds)
    try:
        while len(got) < count:
            chunk = s.recv(65536)
            if not chunk:
                break
            buffer += chunk
            *lines, buffer = buffer.split(b"\n")
            for line in lines:
                try:
                    report = json.loads(line)
                except ValueError:
                    continue
                if report.get("class") == "TPV" and report.get("mode", 0) >= 2:
                    got.append(report)
    except OSError:
        pass
    s.close()
    return got


def serve(sim, port, *extra):
    return subprocess.Popen([PROGRAM, "serve", "live", "--port", sim.path, "--listen", "127.0.0.1:%d" % port] +
                            list(extra), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def stop(server):
    server.terminate()
    try:
        return server.communicate(timeout=30)[1]
    except subprocess.TimeoutExpired:
        server.kill()
        return server.communicate()[1]


def service_checks():
    # Served as it is: not one byte written to it.
    sim = Simulator("ubx8")
    port = free_port()
    server = serve(sim, port, "--baud", "9600")
    try:
        check(wait_until(lambda: connectable(port)), "serve listens")
        check(len(watch_tpv(port)) == 2, "fixes served from the simulated receiver")
        with sim.lock:
            check(sim.received == [] and sim.noise == 0, "nothing written unasked: %s" % sim.received)
        # Without --receiver-commands the service takes none.
        r = subprocess.run([PROGRAM, "receiver", "--server", "127.0.0.1:%d" % port, "rate=2"], capture_output=True,
                           text=True, timeout=60)
        check(r.returncode != 0 and "takes no receiver commands" in r.stderr and changes(sim) == [],
              "receiver commands refused unless allowed: %s" % r.stderr)
    finally:
        stop(server)
        sim.close()

    # Through the service that holds the port.
    sim = Simulator("ubx9")
    port = free_port()
    server = serve(sim, port, "--baud", "38400", "--receiver-commands")
    try:
        check(wait_until(lambda: connectable(port)), "serve listens")
        r = subprocess.run([PROGRAM, "receiver", "--server", "127.0.0.1:%d" % port, "rate=2", "model=pedestrian"],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and period_of(sim) == 500 and sim.ram[0x20110021] == 3,
              "set through the service: %s %s" % (r.stdout, r.stderr))
        r = subprocess.run([PROGRAM, "receiver", "--server", "127.0.0.1:%d" % port, "speed=115200"],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 2 and "stays at the service's speed" in r.stdout and sim.speed == 38400,
              "a speed the service would not follow refused: %s" % r.stdout)
        check(len(watch_tpv(port)) == 2, "still served after the change")
        # gpsd's own ubxtool reads it back through the service, as through gpsd.
        r = subprocess.run(["ubxtool", "-P", "27.31", "-w", "1", "-g", "CFG-RATE-MEAS,0", "127.0.0.1:%d" % port],
                           capture_output=True, text=True, timeout=60)
        check("item CFG-RATE-MEAS/0x30210001 val 500" in r.stdout, "ubxtool through the service: %s" % r.stdout[-800:])
    finally:
        err = stop(server)
        check("wrote to the receiver: b5 62 06 8a" in err, "the service logs each client's write: %s" % err[-2000:])
        sim.close()

    # The service's settings at start: a new speed it then reads at, and no
    # write the second time.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "receiver.conf")
        with open(path, "w") as f:
            f.write("# the boat\n[boat]\nrate=2\nmodel=sea\nspeed=115200\n[bench]\nrate=1\n")
        sim = Simulator("ubx8")
        for run in (1, 2):
            port = free_port()
            server = serve(sim, port, "--baud", "9600", "--receiver-settings", path, "--receiver-set", "boat")
            try:
                check(wait_until(lambda: connectable(port)), "serve listens")
                check(len(watch_tpv(port)) == 2, "run %d: served at the set's speed" % run)
                check(sim.speed == 115200 and period_of(sim) == 500, "run %d: the set applied at start" % run)
                if run == 1:
                    first = len(changes(sim))
                else:
                    check(len(changes(sim)) == first, "run 2: nothing written for what the receiver holds")
            finally:
                stop(server)
        sim.close()


def main():
    family_checks()
    fault_checks()
    safety_checks()
    speed_checks()
    service_checks()
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
