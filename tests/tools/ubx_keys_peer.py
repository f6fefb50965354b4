#!/usr/bin/env python3
"""The configuration keys of nqx-vdd's u-blox generation 9 family, each as
Debian's gpsd ubxtool (a peer, with a key table of its own) names it: ubxtool
asks the simulated receiver for each key by u-blox's name, and the key it
sends must be the one tools/receiver/ubx_config.h holds under that name.

    ubx_keys_peer.py
"""
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from receiver_simulator import Simulator  # noqa: E402
from report_testing import check, outcome, wait_until  # noqa: E402

HEADER = os.path.join(HERE, "..", "..", "tools", "receiver", "ubx_config.h")
PORTS = {"I2C": 0, "UART1": 1, "UART2": 2, "USB": 3}


def our_keys():
    """u-blox's name -> the key the header gives it."""
    text = open(HEADER).read()
    keys = {}
    block = text[text.index("namespace keys {"):text.index("}  // namespace keys")]
    for name, value in re.findall(r"\b([A-Z0-9]+_[A-Z0-9_]+) = (0x[0-9a-fA-F]+)", block):
        if name.startswith("PORT_OFFSET"):
            continue
        group, item = name.split("_", 1)
        keys["CFG-%s-%s" % (group, item)] = int(value, 16)
    for name, base in re.findall(r'\{"([A-Z0-9-]+)", 0x[0-9A-F]+, 0x[0-9A-F]+, (0x[0-9a-f]+)\}', text):
        if int(base, 16) == 0:
            continue
        kind = "UBX_" + name.replace("-", "_") if "-" in name else "NMEA_ID_" + name
        for port, offset in PORTS.items():
            keys["CFG-MSGOUT-%s_%s" % (kind, port)] = int(base, 16) + offset
    return keys


def main():
    keys = our_keys()
    check(len(keys) > 60, "the header's keys read: %d" % len(keys))
    sim = Simulator("ubx9", speed=9600)
    try:
        names = sorted(keys)
        command = ["ubxtool", "-P", "27.31", "-w", "1", "-f", sim.path]
        for n in names:
            command += ["-g", n + ",0"]
        r = subprocess.run(command, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "ubxtool ran: %s" % r.stderr[-500:])
        # ubxtool asks for them together, in the order given.
        def asked():
            return [struct.unpack_from("<I", p, at)[0] for n, p in sim.received if n == "CFG-VALGET"
                    for at in range(4, len(p) - 3, 4)]
        check(wait_until(lambda: len(asked()) >= len(names), 30), "every key asked: %d" % len(asked()))
        asked = asked()
    finally:
        sim.close()
    for name, key in zip(names, asked):
        check(key == keys[name], "%s: ubxtool sends 0x%08x, ours is 0x%08x" % (name, key, keys[name]))
    print("%d keys, each as ubxtool names it" % len(names))
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
