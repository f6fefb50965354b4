#!/usr/bin/env bash
# The Debian source package: built by dpkg-buildpackage from a clean copy of
# the tree (what git tracks), checked by lintian, installed with dpkg on this
# machine (the socket enabled by the maintainer scripts debhelper made), used,
# removed and purged: nothing of ours is left.
set -euo pipefail
src=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "debian source test: needs root to install with dpkg"
  exit 77
fi
if dpkg-query -W -f='${Status}' nqx-vdd 2>/dev/null | grep -q installed; then
  echo "debian source test: nqx-vdd is installed on this machine already; not touching it"
  exit 77
fi
work=$(mktemp -d)
cleanup() {
  dpkg --purge nqx-vdd-dev nqx-vdd >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
passed=0
check() { passed=$((passed + 1)); echo "ok: $1"; }

mkdir "$work/nqx-vdd"
(cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$work/nqx-vdd"
(cd "$work/nqx-vdd" && DEB_BUILD_OPTIONS="parallel=2 nocheck" dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 ||
  { tail -60 "$work/build.log"; exit 1; }
version=$(cd "$work/nqx-vdd" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
runtime="$work/nqx-vdd_${version}_${arch}.deb"
dev="$work/nqx-vdd-dev_${version}_${arch}.deb"
[ -f "$runtime" ] && [ -f "$dev" ]
check "dpkg-buildpackage -b builds nqx-vdd and nqx-vdd-dev $version"

# Lintian: no error or warning, overrides explained in packaging/lintian-overrides.
findings=$(lintian --fail-on error,warning "$runtime" "$dev" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$findings" ] && echo "$findings"
lintian --fail-on error,warning "$runtime" "$dev" >/dev/null 2>&1
check "lintian: no error or warning"

# The maintainer scripts debhelper wrote: systemd, udev, ldconfig.
dpkg-deb -e "$runtime" "$work/control"
grep -q deb-systemd-helper "$work/control/postinst" && grep -q deb-systemd-helper "$work/control/postrm"
grep -q 'deb-systemd-invoke stop' "$work/control/prerm"
check "maintainer scripts from dh_installsystemd: enable on install, stop on remove, purge the state"

dpkg -i "$runtime" "$dev" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
[ -L /etc/systemd/system/sockets.target.wants/nqx-vdd.socket ]
[ ! -e /etc/systemd/system/multi-user.target.wants/nqx-vdd.service ]
check "dpkg -i: the socket enabled (sockets.target.wants), the service left to it"
[ -f /lib/udev/rules.d/60-nqx-vdd.rules ] && [ -f /usr/share/man/man1/nqx-vdd.1.gz ] && [ -f /etc/default/nqx-vdd ]
systemd-analyze verify --man=no /lib/systemd/system/nqx-vdd.socket /lib/systemd/system/nqx-vdd.service
check "the udev rule, the manual page and /etc/default/nqx-vdd in place; the units verify"
out=$(cd / && env -i /usr/bin/nqx-vdd replay --interval 0 /usr/share/nqx-vdd/samples/ublox5-lea5h_gp-gptxt-antstatus-ok.nmea)
[ "$(echo "$out" | grep -c '^fix')" -ge 5 ]
pkg-config --cflags --libs nqx-vdd | grep -q -- '-lNQX'
! pkg-config --cflags nqx-vdd | grep -q '\.\.'
mkdir "$work/project"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(app C)\nfind_package(NqxVdd REQUIRED)\nmessage(STATUS "module: ${NQXVDD_MODULE}")\n' \
  > "$work/project/CMakeLists.txt"
module=$(cmake -S "$work/project" -B "$work/project/build" | sed -n 's/.*module: //p')
echo "find_package(NqxVdd): $module"
[ "$module" = "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/nqx-vdd/NQX_DozidodIZ.so" ] && [ -f "$module" ]
check "the installed program replays with nothing set; pkg-config and CMake give clean paths"

dpkg -r nqx-vdd-dev nqx-vdd >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; exit 1; }
[ ! -e /usr/bin/nqx-vdd ] && [ -f /etc/default/nqx-vdd ]
check "dpkg -r: the program gone, the settings kept until purge"
dpkg --purge nqx-vdd-dev nqx-vdd >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
left=$(find /etc /lib /usr /var -xdev \( -name '*nqx-vdd*' -o -name '*NQX_*' -o -name 'libNQX*' \) 2>/dev/null |
  grep -v '^/var/cache/' || true)
[ -z "$left" ] || { echo "left behind: $left"; exit 1; }
check "dpkg --purge: nothing of ours is left (units' links, settings, systemd's state)"
echo "debian source test: $passed passed, 0 failed"
