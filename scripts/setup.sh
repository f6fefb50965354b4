#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing; "setup.sh build" only those that building the module and
# nqx-vdd needs. gpsd comes for gpsfake, the tests' reference, and chrony for
# the time service's (run with -x, never touching the clock); neither service
# is started. pps-tools gives the kernel PPS interface, timepps.h; rtklib's
# str2str is the NTRIP caster the corrections are tested against. The report
# pages are driven in Chromium over its DevTools socket (python3-websocket),
# printed pages read by poppler, exports read back by gpsbabel. The service is
# tried in a Debian guest under QEMU, its root made by debootstrap. The live
# page and metrics are served by cpp-httplib, MQTT by libmosquitto; Debian's
# prometheus and mosquitto read them in the tests (neither started as a service).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libcli11-dev libjs-chart.js pps-tools libcpp-httplib-dev
          libmosquitto-dev)
if [ "${1:-}" != build ]; then
  packages+=(clang libgtest-dev libgmock-dev libbenchmark-dev valgrind gpsd gpsd-clients gpsd-tools python3-gps tmux
             dpkg-dev debhelper lintian systemd udev chromium python3-websocket poppler-utils chrony rtklib gpsbabel
             qemu-system-x86 qemu-utils debootstrap e2fsprogs mosquitto mosquitto-clients prometheus)
fi
need=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
# libFuzzer and the clang sanitizer runtimes
if [ "${1:-}" != build ] && ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  # No package may start a service here (gpsd would take port 2947).
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    made_policy=1
  fi
  trap '[ $made_policy -eq 1 ] && $SUDO rm -f "$policy"' EXIT
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
