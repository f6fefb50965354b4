#!/usr/bin/env python3
"""Real logs changed in written, reproducible ways to show jamming and
spoofing, and the check that the driver tells each one, in time, while the
real logs unchanged raise no alarm.

    integrity_scenarios.py make DATA OUT     writes the scenarios and their manifest into OUT
    integrity_scenarios.py check NQX_VDD DATA FIXTURES
        makes them again (they must be the bytes in FIXTURES), plays each
        through `nqx-vdd replay --json --integrity`, and plays every real log
        of DATA/real and DATA/ubx for false alarms

Each scenario names the epoch its change begins at (the receiver's time of
day) and the level the driver must reach within so many epochs; before the
change the level must stay ok.
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timed_receiver import ubx  # noqa: E402

METRES_PER_MINUTE_OF_LATITUDE = 1852.0


def checksum(body):
    x = 0
    for ch in body.encode('ascii'):
        x ^= ch
    return '%02X' % x


def sentence(fields):
    body = ','.join(fields)
    return '$' + body + '*' + checksum(body)


def split(line):
    """The fields of a sentence line (without $ and checksum), or None."""
    text = line.rstrip('\r\n')
    if not text.startswith('$') or '*' not in text:
        return None
    return text[1:text.rindex('*')].split(',')


def epochs_of(lines):
    """Each line's epoch: the count of RMC sentences up to it (an RMC opens its epoch)."""
    n = -1
    out = []
    for line in lines:
        f = split(line)
        if f is not None and f[0].endswith('RMC'):
            n += 1
        out.append(max(n, 0))
    return out


def rmc_times(lines):
    return [split(l)[1] for l in lines if split(l) is not None and split(l)[0].endswith('RMC')]


def shift_latitude(text, hemisphere, metres):
    """ddmm.mmmm moved north by metres, as many decimals as written."""
    if not text:
        return text, hemisphere
    decimals = len(text) - text.index('.') - 1
    minutes_total = int(text[:2]) * 60 + float(text[2:])
    sign = 1 if hemisphere == 'N' else -1
    minutes_total = sign * minutes_total + metres / METRES_PER_MINUTE_OF_LATITUDE
    hemisphere = 'N' if minutes_total >= 0 else 'S'
    minutes_total = abs(minutes_total)
    degrees = int(minutes_total // 60)
    minutes = minutes_total - degrees * 60
    return '%02d%0*.*f' % (degrees, decimals + 3, decimals, minutes), hemisphere


def change_gsv(fields, level):
    """Each satellite's SNR through level(snr) (None: not heard)."""
    # GSV: name, total, number, in view, then 4 fields a satellite, maybe a signal ID.
    count = (len(fields) - 4) // 4
    for k in range(count):
        at = 4 + 4 * k + 3
        snr = fields[at]
        if snr:
            new = level(int(snr))
            fields[at] = '' if new is None else '%02d' % max(0, min(99, round(new)))
    return fields


def no_fix(fields):
    name = fields[0][2:]
    if name == 'RMC':
        fields[2] = 'V'
        for i in (3, 4, 5, 6, 7, 8):
            fields[i] = ''
        if len(fields) > 12:
            fields[12] = 'N'
    elif name == 'GGA':
        fields[6] = '0'
        for i in (2, 3, 4, 5, 7, 8, 9, 10):
            fields[i] = ''
    elif name == 'GSA':
        fields[2] = '1'
        for i in range(3, 15):
            fields[i] = ''
    elif name == 'GLL':
        for i in (1, 2, 3, 4):
            fields[i] = ''
        fields[6] = 'V'
    elif name == 'VTG':
        for i in range(1, len(fields)):
            fields[i] = ''
    return fields


def rewrite(lines, change):
    """change(epoch, fields) -> fields, or None to keep the line."""
    out = []
    for line, epoch in zip(lines, epochs_of(lines)):
        f = split(line)
        if f is None:
            out.append(line)
            continue
        new = change(epoch, list(f))
        out.append(line if new is None else sentence(new) + '\r\n')
    return out


# ---- the scenarios ----

def jamming(lines):
    """From epoch 100 every C/N0 falls together, 25 dB over 15 s, then the fix is lost."""
    start, ramp = 100, 15

    def change(epoch, f):
        if epoch < start:
            return None
        k = epoch - start
        name = f[0][2:]
        if k < ramp:
            drop = 25.0 * (k + 1) / ramp
            return change_gsv(f, lambda snr: snr - drop) if name == 'GSV' else None
        if name == 'GSV':
            return change_gsv(f, lambda snr: None)
        return no_fix(f)
    return rewrite(lines, change), start, {'level': 'jammed', 'within': 12}


def spoofing(lines):
    """From epoch 100 a spoofer takes over: every C/N0 converges on 50 dB-Hz
    within 10 s, and the position walks north at 1.4 m/s while the speed still
    says the receiver stands."""
    start, converge, walk = 100, 10, 1.4

    def change(epoch, f):
        if epoch < start:
            return None
        k = epoch - start
        name = f[0][2:]
        if name == 'GSV':
            share = min(1.0, (k + 1) / converge)
            return change_gsv(f, lambda snr: snr + (50 - snr) * share)
        metres = walk * (k + 1)
        if name == 'RMC' and f[3]:
            f[3], f[4] = shift_latitude(f[3], f[4], metres)
            return f
        if name == 'GGA' and f[2]:
            f[2], f[3] = shift_latitude(f[2], f[3], metres)
            return f
        if name == 'GLL' and f[1]:
            f[1], f[2] = shift_latitude(f[1], f[2], metres)
            return f
        return None
    return rewrite(lines, change), start, {'level': 'spoofed', 'within': 60}


def mon_hw_frame(template, jam_indicator, jamming_state):
    payload = bytearray(template)
    payload[45] = jam_indicator
    payload[22] = (payload[22] & ~0x0C) | (jamming_state << 2)
    return ubx(0x0A, 0x09, payload)


def mon_hw_template(path):
    data = open(path, 'rb').read()
    at = data.index(b'\xb5\x62\x0a\x09\x3c\x00')
    return data[at + 6:at + 6 + 60]


def interference(lines, template):
    """After each epoch's RMC, the receiver's MON-HW: a clean sky's until epoch
    20, then its jamming indicator rises by 10 an epoch to 200; from epoch 45
    it says warning, from 50 critical."""
    out = []
    epochs = epochs_of(lines)
    for line, epoch in zip(lines, epochs):
        out.append(line.encode('latin-1'))
        f = split(line)
        if f is not None and f[0].endswith('RMC'):
            jam = 5 if epoch < 20 else min(200, 5 + 10 * (epoch - 19))
            state = 1 if epoch < 45 else 2 if epoch < 50 else 3
            out.append(mon_hw_frame(template, jam, state))
    return b''.join(out), 20, {'level': 'jammed', 'within': 31, 'degraded_within': 12}


SCENARIOS = [
    # name, base log, maker
    ('jamming-cn0-fall-then-loss', 'real/telit-he910_gp-static-1hz.nmea', 'jamming'),
    ('spoofing-takeover-cn0-and-drift', 'real/telit-he910_gp-static-1hz.nmea', 'spoofing'),
    ('interference-mon-hw-rising', 'real/ublox9-neom9n_gn-four-constellation-gsv.nmea', 'interference'),
]


def read_lines(path):
    with open(path, 'rb') as f:
        text = f.read().decode('latin-1')
    return text.splitlines(keepends=True)


def make(data, out):
    os.makedirs(out, exist_ok=True)
    manifest = []
    template = mon_hw_template(os.path.join(data, 'ubx/navisys-gr701w.log'))
    for name, base, maker in SCENARIOS:
        lines = read_lines(os.path.join(data, base))
        if maker == 'interference':
            body, start, expect = interference(lines, template)
        else:
            changed, start, expect = globals()[maker](lines)
            body = ''.join(changed).encode('latin-1')
        with open(os.path.join(out, name + '.nmea'), 'wb') as f:
            f.write(body)
        manifest.append({'name': name, 'base': base, 'change_epoch': start,
                         'change_time': rmc_times(lines)[start], **expect})
    with open(os.path.join(out, 'scenarios.json'), 'w') as f:
        json.dump(manifest, f, indent=1)
        f.write('\n')
    return manifest


def states(nqx_vdd, path):
    """The INTEGRITY objects of a replay, each with the TPV before it."""
    run = subprocess.run([nqx_vdd, 'replay', path, '--interval', '0', '--json', '--integrity'],
                         capture_output=True, timeout=300)
    out = []
    for line in run.stdout.decode('utf-8', 'replace').splitlines():
        try:
            j = json.loads(line)
        except ValueError:
            continue
        if j.get('class') == 'INTEGRITY':
            out.append(j)
    return out


# Real logs whose degraded epochs are explained from the log itself.
EXPLAINED = {
    # At 11:06:14 the altitude steps 1677 -> 1779 m in a second at 5 m/s: the
    # receiver's own jump, beyond any aircraft's climb.
    'aerorust-nmea1_gp-gl-airborne-dgps.nmea': {'motion'},
}


def check(nqx_vdd, data, fixtures):
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        manifest = make(data, tmp)
        for entry in os.listdir(tmp):
            mine = open(os.path.join(tmp, entry), 'rb').read()
            theirs = open(os.path.join(fixtures, entry), 'rb').read()
            if mine != theirs:
                failures.append(f'{entry}: not the bytes the script makes')
    for m in manifest:
        got = states(nqx_vdd, os.path.join(fixtures, m['name'] + '.nmea'))
        levels = [s['level'] for s in got]
        start = next((i for i, s in enumerate(got) if s.get('time', '')[11:19].replace(':', '') ==
                      m['change_time'][:6]), None)
        if start is None:
            failures.append(f"{m['name']}: no epoch at {m['change_time']}")
            continue
        before = set(levels[:start])
        if before != {'ok'}:
            failures.append(f"{m['name']}: {sorted(before)} before the change")
        at = next((i - start for i in range(start, len(levels)) if levels[i] == m['level']), None)
        print(f"{m['name']}: {m['level']} {at} epochs after the change (within {m['within']})")
        if at is None or at > m['within']:
            failures.append(f"{m['name']}: {m['level']} at {at}, not within {m['within']}")
        if 'degraded_within' in m:
            d = next((i - start for i in range(start, len(levels)) if levels[i] != 'ok'), None)
            print(f"{m['name']}: degraded {d} epochs after the change")
            if d is None or d > m['degraded_within']:
                failures.append(f"{m['name']}: degraded at {d}")
    # The false-alarm set: every real log as it was recorded.
    logs = [os.path.join(data, 'real', n) for n in sorted(os.listdir(os.path.join(data, 'real'))) if n.endswith('.nmea')]
    logs += [os.path.join(data, 'ubx', n) for n in sorted(os.listdir(os.path.join(data, 'ubx'))) if n.endswith('.log')]
    epochs = alarms = 0
    for log in logs:
        got = states(nqx_vdd, log)
        epochs += len(got)
        name = os.path.basename(log)
        for s in got:
            if s['level'] in ('jammed', 'spoofed'):
                alarms += 1
                failures.append(f"{name}: {s['level']} at {s.get('time')} ({s['held']})")
            elif s['level'] == 'degraded' and not set(s['held']) <= EXPLAINED.get(name, set()):
                failures.append(f"{name}: degraded at {s.get('time')} ({s['held']}) unexplained")
    print(f'{len(logs)} real logs, {epochs} epochs: {alarms} jammed or spoofed')
    for f in failures:
        print('FAIL', f)
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == 'make':
        make(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == 'check':
        return check(sys.argv[2], sys.argv[3], sys.argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
