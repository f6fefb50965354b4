#!/usr/bin/env bash
# The Debian packages as a user gets them: built by the project's package
# preset, checked by lintian, unpacked (never installed) into a temporary root
# and used from there with nothing set; the units checked by systemd, the
# socket activation by systemd-socket-activate and gpspipe, the udev rule by
# udevadm.
set -euo pipefail
source=$1
work=$(mktemp -d)
cleanup() {
  [ -n "${activator:-}" ] && kill "$activator" 2>/dev/null || true
  rm -f "/run/udev/rules.d/60-nqx-vdd-test.rules"
  rm -rf "$work"
}
trap cleanup EXIT
passed=0
check() { echo "package test: $1"; passed=$((passed + 1)); }

cd "$source"
cmake --preset package >/dev/null
cmake --build --preset package >/dev/null
rm -rf build/package/debs
cpack --preset package >/dev/null
runtime=$(ls build/package/debs/nqx-vdd_*.deb)
dev=$(ls build/package/debs/nqx-vdd-dev_*.deb)

# Dependencies worked out from the binaries; the -dev package on its runtime.
depends=$(dpkg-deb -f "$runtime" Depends)
echo "$depends" | grep -q 'libc6' && echo "$depends" | grep -q 'libstdc++6'
dpkg-deb -f "$dev" Depends | grep -q "nqx-vdd (= $(dpkg-deb -f "$runtime" Version))"
check "dpkg-deb -I: nqx-vdd depends on $depends"

# lintian: no error (its warnings are printed).
findings=$(lintian "$runtime" "$dev" 2>&1 | grep -v 'running with root privileges' || true)
echo "$findings"
! echo "$findings" | grep -q '^E:'
check "lintian reports no error"

root=$work/root
mkdir -p "$root"
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"
for f in usr/bin/nqx-vdd usr/lib/x86_64-linux-gnu/nqx-vdd/NQX_DozidodIZ.so lib/systemd/system/nqx-vdd.socket \
         lib/systemd/system/nqx-vdd.service lib/udev/rules.d/60-nqx-vdd.rules etc/default/nqx-vdd \
         usr/share/man/man1/nqx-vdd.1.gz usr/share/doc/nqx-vdd/copyright usr/include/nqx_vdd.h; do
  [ -e "$root/$f" ] || { echo "missing: $f"; exit 1; }
done
zcat "$root/usr/share/doc/nqx-vdd/copyright" 2>/dev/null || grep -q 'BSD-2-Clause' "$root/usr/share/doc/nqx-vdd/copyright"
check "the files where Debian keeps them"

# The unpacked program with nothing set: the bundled sample, every fix.
fixes=$(cd / && env -i "$root/usr/bin/nqx-vdd" replay --json --interval 1 | grep -c '"class":"TPV"')
[ "$fixes" -eq 20 ]
check "the unpacked nqx-vdd replays the sample with nothing set ($fixes fixes)"

# The example built against the unpacked headers, on the unpacked module.
libdir=$root/usr/lib/x86_64-linux-gnu
cc -Wall -Wextra -Werror -I"$root/usr/include" "$root/usr/share/nqx-vdd/examples/nqx_vdd_example.c" -ldl -o "$work/example"
mkdir "$work/app"
cp "$libdir/nqx-vdd/NQX_DozidodIZ.so" "$libdir/libNQX.so.0" "$libdir/libNQX_SMI.so.0" "$work/app/"
printf 'USE_LOGFILE_PLAYING=1\nSTANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\n' > "$work/app/NQX_VDD.conf"
out=$(cd / && env -i "$work/example" "$work/app" "$root/usr/share/nqx-vdd/samples/ublox5-lea5h_gp-gptxt-antstatus-ok.nmea")
echo "$out" | head -2
[ "$(echo "$out" | grep -c 'lat 51.9259')" -ge 5 ]
check "the example runs on the unpacked module"

# The units, checked by systemd against the unpacked tree and the machine's own units.
for f in /lib/systemd/system/*; do
  [ -e "$root/lib/systemd/system/$(basename "$f")" ] || cp -a "$f" "$root/lib/systemd/system/"
done
verify=$(systemd-analyze verify --man=no --root="$root" "$root/lib/systemd/system/nqx-vdd.socket" \
  "$root/lib/systemd/system/nqx-vdd.service" 2>&1)
[ -z "$verify" ] || { echo "$verify"; exit 1; }
check "systemd-analyze verify: the socket and the service are clean"

# The service's exposure as systemd rates it: at most 2.0 (no capabilities, a
# system-call filter, serial and PPS devices only, ...).
security=$(systemd-analyze security --offline=yes --root="$root" nqx-vdd.service 2>&1)
exposure=$(echo "$security" | sed -n 's/.*Overall exposure level for nqx-vdd.service: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security: exposure $exposure"
[ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'
check "systemd-analyze security: the service's exposure is at most 2.0"
# The time service reads whether the clock is synchronised (adjtimex, no
# change): the filter lets that call through; no capability lets it change the clock.
echo "$security" | grep -q 'adjtimex is allowed' && echo "$security" | grep -q '✓ CapabilityBoundingSet=~CAP_SYS_TIME'
check "the service may read the clock's state (adjtimex) and cannot set the clock"

# Socket activation: systemd-socket-activate holds the socket and starts serve
# on the first client, as the socket unit does.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
env -i "$(command -v systemd-socket-activate)" -l "127.0.0.1:$port" "$root/usr/bin/nqx-vdd" serve replay \
  --interval 5 --loop >"$work/activate.log" 2>&1 &
activator=$!
for _ in $(seq 50); do grep -q 'Listening on' "$work/activate.log" && break; sleep 0.1; done
tpvs=$(timeout 60 gpspipe -w -n 8 "127.0.0.1:$port" | grep -c '"class":"TPV"' || true)
cat "$work/activate.log"
[ "$tpvs" -ge 1 ]
grep -q "serving gpsd clients on 127.0.0.1:$port" "$work/activate.log"
check "socket activation: gpspipe connects, serve starts on the socket handed over, TPVs arrive"

# The udev rule, read by udev's own parser: a bad key would be named.
if command -v udevadm >/dev/null && [ -w /run ] && [ -e /sys/class/tty/ttyS0 ]; then
  mkdir -p /run/udev/rules.d
  cp "$root/lib/udev/rules.d/60-nqx-vdd.rules" /run/udev/rules.d/60-nqx-vdd-test.rules
  said=$(udevadm test --action=add /sys/class/tty/ttyS0 2>&1 | grep '60-nqx-vdd-test' || true)
  echo "$said"
  ! echo "$said" | grep -v 'Reading rules file' | grep -q .
  check "udevadm test reads the rule without a complaint"
else
  echo "package test: udevadm test cannot run here (no udevadm, /run or tty device)"
fi
echo "package test: $passed passed, 0 failed"
