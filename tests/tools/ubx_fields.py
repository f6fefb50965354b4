#!/usr/bin/env python3
"""A second reading of the u-blox messages the driver reads, in real logs,
written apart from the driver: every MON-HW, MON-RF, NAV-STATUS, NAV-SIG,
NAV-PVT and NAV-SAT frame whose checksum holds, a line for each block or
signal (one for each NAV-PVT and NAV-SAT frame), its fields by name.

    ubx_fields.py LOG... > ubx_fields.txt

Offsets are u-blox's (MON-HW: noisePerMS 16, agcCnt 18, aStatus 20, flags 22
with jammingState in bits 2-3, jamInd 45; MON-RF: 4-byte header, nBlocks at 1,
blocks (24 bytes, or as many as the payload gives each) with flags 1 (jammingState bits 0-1), antStatus 2, noisePerMS
12, agcCnt 14, jamInd 16; NAV-STATUS: flags2 7, spoofDetState bits 3-4;
NAV-SIG: numSigs 5, 16-byte signals from 8 with gnssId 0, svId 1, sigId 2,
cno 6, qualityInd 7 bits 0-2; NAV-PVT: hour 8, min 9, sec 10, valid 11, nano
16, hAcc 40, vAcc 44; NAV-SAT: numSvs 5, 12-byte satellites from 8 with gnssId
0, svId 1, cno 2, elev 3, azim 4, flags 8 with qualityInd bits 0-2, svUsed bit
3, health bits 4-5).
"""
import os
import struct
import sys


def frames(data):
    i = 0
    while i + 8 <= len(data):
        if data[i] != 0xB5 or data[i + 1] != 0x62:
            i += 1
            continue
        cls, mid, length = data[i + 2], data[i + 3], struct.unpack_from('<H', data, i + 4)[0]
        end = i + 6 + length
        if end + 2 > len(data):
            i += 1
            continue
        a = b = 0
        for byte in data[i + 2:end]:
            a = (a + byte) & 0xFF
            b = (b + a) & 0xFF
        if (a, b) != (data[end], data[end + 1]):
            i += 1
            continue
        yield cls, mid, data[i + 6:end]
        i = end + 2


def lines(path):
    name = os.path.basename(path)
    count = {}
    with open(path, 'rb') as f:
        data = f.read()
    for cls, mid, p in frames(data):
        if (cls, mid) == (0x0A, 0x09) and len(p) == 60:
            n = count['MON-HW'] = count.get('MON-HW', -1) + 1
            noise, agc = struct.unpack_from('<HH', p, 16)
            yield f"{name} MON-HW {n} block=0 jamming={(p[22] >> 2) & 3} antenna={p[20]} noise={noise} agc={agc} jam={p[45]}"
        elif (cls, mid) == (0x0A, 0x38) and len(p) >= 4:
            n = count['MON-RF'] = count.get('MON-RF', -1) + 1
            # 24 bytes a block as u-blox writes it; the F9R's blocks are 20:
            # whatever the payload gives each, when it holds the 17 read.
            if p[1] == 0 or (len(p) - 4) % p[1] or (len(p) - 4) // p[1] < 17:
                continue
            size = (len(p) - 4) // p[1]
            for k in range(p[1]):
                q = p[4 + size * k:4 + size * (k + 1)]
                noise, agc = struct.unpack_from('<HH', q, 12)
                yield f"{name} MON-RF {n} block={k} jamming={q[1] & 3} antenna={q[2]} noise={noise} agc={agc} jam={q[16]}"
        elif (cls, mid) == (0x01, 0x43) and len(p) >= 8:
            n = count['NAV-SIG'] = count.get('NAV-SIG', -1) + 1
            for k in range(min(p[5], (len(p) - 8) // 16)):
                q = p[8 + 16 * k:8 + 16 * (k + 1)]
                yield f"{name} NAV-SIG {n} signal={k} gnss={q[0]} sv={q[1]} sig={q[2]} cno={q[6]} quality={q[7] & 7}"
        elif (cls, mid) == (0x01, 0x07) and len(p) >= 92:
            n = count['NAV-PVT'] = count.get('NAV-PVT', -1) + 1
            nano, = struct.unpack_from('<i', p, 16)
            h_acc, v_acc = struct.unpack_from('<II', p, 40)
            yield (f"{name} NAV-PVT {n} time={p[8]:02d}:{p[9]:02d}:{p[10]:02d} nano={nano} "
                   f"valid_time={(p[11] >> 1) & 1} resolved={(p[11] >> 2) & 1} hacc={h_acc} vacc={v_acc}")
        elif (cls, mid) == (0x01, 0x35) and len(p) >= 8:
            n = count['NAV-SAT'] = count.get('NAV-SAT', -1) + 1
            sats = []
            for k in range(min(p[5], (len(p) - 8) // 12)):
                q = p[8 + 12 * k:8 + 12 * (k + 1)]
                azimuth, = struct.unpack_from('<h', q, 4)
                flags, = struct.unpack_from('<I', q, 8)
                elevation = q[3] - 256 if q[3] > 127 else q[3]
                sats.append(f"{q[0]}:{q[1]}:{q[2]}:{elevation}:{azimuth}:{flags & 7}:{(flags >> 4) & 3}:{(flags >> 3) & 1}")
            yield f"{name} NAV-SAT {n} " + " ".join(sats)
        elif (cls, mid) == (0x01, 0x03) and len(p) == 16:
            n = count['NAV-STATUS'] = count.get('NAV-STATUS', -1) + 1
            yield f"{name} NAV-STATUS {n} spoofing={(p[7] >> 3) & 3}"


def main():
    for path in sys.argv[1:]:
        for line in lines(path):
            print(line)


if __name__ == '__main__':
    main()
