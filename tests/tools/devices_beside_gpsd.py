#!/usr/bin/env python3
"""DEVICES and the device tags beside Debian's gpsd 3.22: both serve two
receivers on pseudo-terminals and a UDP forwarder, fed the same sentences;
each lists its three devices by the names it was given, tags every TPV and
SKY with one of them, and the reports under a tag are that source's (its
positions at its times, as gpsd's under the same kind of tag). A network
device is described with what gpsd gives one (no serial speed).

    devices_beside_gpsd.py NQX_VDD
"""
import os
import pty
import socket
import subprocess
import sys
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from report_testing import check, connectable, free_port, outcome, wait_until  # noqa: E402
import serve_testing  # noqa: E402

DATA = os.path.join(HERE, "..", "data", "real")
LOGS = ["telit-he910_gp-static-1hz.nmea", "sirf2-haicom305n_gp-walk.nmea", "ublox8-maxm8q_gn-truncated-last-line.nmea"]


def terminal():
    master, slave = pty.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def free_udp():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server(serve_testing.Watcher):
    def __init__(self, args, port):
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(wait_until(lambda: connectable(port) or self.process.poll() is not None, 60), "%s listens" % args[0])
        super().__init__(port)

    def stop(self):
        serve_testing.end(self.process)


def main():
    program = sys.argv[1]
    theirs = [terminal(), terminal()]
    ours = [terminal(), terminal()]
    their_udp, our_udp = free_udp(), free_udp()
    their_names = [t[2] for t in theirs] + ["udp://127.0.0.1:%d" % their_udp]
    our_names = [t[2] for t in ours] + ["udp://127.0.0.1:%d" % our_udp]
    gpsd_port, our_port = free_port(), free_port()
    gpsd = Server(["unshare", "--ipc", "gpsd", "-N", "-n", "-b", "-S", str(gpsd_port)] + their_names, gpsd_port)
    args = [program, "serve", "live", "--listen", "127.0.0.1:%d" % our_port]
    for name in our_names:
        args += ["--source", name + ("" if name.startswith("udp") else " --baud 38400")]
    nqx = Server(args, our_port)
    try:
        # Every source read before the sentences come.
        def listed(server):
            server.socket.sendall(b"?DEVICES;\n")
            lists = server.of("DEVICES")
            return lists and len(lists[-1]["devices"]) == 3
        wait_until(lambda: listed(nqx), 60)
        logs = [open(os.path.join(DATA, log), "rb").readlines()[:600] for log in LOGS]
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

        def feed(lines):
            for i in lines:
                for n, (t_theirs, t_ours) in enumerate(zip(theirs, ours)):
                    if i < len(logs[n]):
                        os.write(t_theirs[0], logs[n][i])
                        os.write(t_ours[0], logs[n][i])
                if i < len(logs[2]):
                    udp.sendto(logs[2][i], ("127.0.0.1", their_udp))
                    udp.sendto(logs[2][i], ("127.0.0.1", our_udp))
                time.sleep(0.01)
        # gpsd finds each terminal's speed and kind before it passes anything
        # on: its first epochs have no counterpart.
        feed(range(600))

        def gpsd_knows_all():
            gpsd.socket.sendall(b"?DEVICES;\n")
            lists = gpsd.of("DEVICES")
            return lists and sum(1 for d in lists[-1]["devices"] if "driver" in d) == 3
        check(wait_until(gpsd_knows_all, 30), "gpsd knows each source")
        for server, names in ((gpsd, their_names), (nqx, our_names)):
            wait_until(lambda: all(len(server.of("TPV", n)) >= 10 for n in names), 30)
            wait_until(lambda: listed(server), 10)
        for server, names, who in ((gpsd, their_names, "gpsd"), (nqx, our_names, "ours")):
            paths = sorted(d["path"] for d in server.of("DEVICES")[-1]["devices"])
            check(paths == sorted(names), "%s: DEVICES lists each source by the name it was given (%s)" % (who, paths))
            tags = sorted({r.get("device") for r in server.of("TPV") + server.of("SKY")})
            check(tags == sorted(names), "%s: every TPV and SKY tagged with one of them (%s)" % (who, tags))
        # Under each tag that source's reports: the same position at the same time as gpsd's.
        for n, (their_name, our_name) in enumerate(zip(their_names, our_names)):
            # By time of day: gpsd dates a log older than its leap-second table
            # into a later GPS week era.
            mine = {r["time"][11:23]: r for r in nqx.of("TPV", our_name) if r.get("mode", 0) >= 2}
            same = [t for t in gpsd.of("TPV", their_name) if t.get("mode", 0) >= 2 and t.get("time", "")[11:23] in mine]
            apart = [t["time"] for t in same if abs(t["lat"] - mine[t["time"][11:23]]["lat"]) > 1e-6 or
                     abs(t["lon"] - mine[t["time"][11:23]]["lon"]) > 1e-6]
            check(len(same) >= 10 and not apart, "%s: %d fixes at the same times as gpsd's %s, the same places%s" %
                  (LOGS[n], len(same), their_name.split("/")[-1] if n < 2 else "udp", apart[:3]))
        # A network device: described as gpsd describes one.
        their_udp_device = [d for d in gpsd.of("DEVICES")[-1]["devices"] if d["path"] == their_names[2]][0]
        our_udp_device = [d for d in nqx.of("DEVICES")[-1]["devices"] if d["path"] == our_names[2]][0]
        check(set(their_udp_device) - {"cycle"} <= set(our_udp_device) and "bps" not in our_udp_device,
              "the UDP device has gpsd's members and no serial speed (gpsd %s, ours %s)" %
              (sorted(their_udp_device), sorted(our_udp_device)))
    finally:
        gpsd.stop()
        nqx.stop()
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
