#!/usr/bin/env bash
# The Debian package installed and used in a real Debian 12 under its own
# systemd (QEMU, software emulation): tests/vm/guest_checks.py says what is
# checked. Builds the packages with the package preset, makes the guest's
# root once (cached), boots it with the package and the checks.
#
#   tests/vm/service_test.sh SOURCE_DIR
set -euo pipefail
source="$1"
# The guest's root is made with debootstrap, which needs root.
[ "$(id -u)" -eq 0 ] || { echo "vm test: skipped (making the guest's root needs root)"; exit 77; }
here="$source/tests/vm"
payload="$(mktemp -d)"
work="$(mktemp -d)"
trap 'rm -rf "$payload" "$work"' EXIT
# The package as Debian builds it (debhelper: its maintainer scripts enable
# the socket), from what git tracks.
mkdir "$work/nqx-vdd"
(cd "$source" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$work/nqx-vdd"
(cd "$work/nqx-vdd" && DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck" dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log"; exit 1; }
cp "$work"/nqx-vdd_*.deb "$payload/"
cp "$here/guest_checks.py" "$source/tests/tools/timed_receiver.py" "$payload/"
printf '#!/bin/sh\nexec python3 /payload/guest_checks.py\n' >"$payload/run-checks"
chmod +x "$payload/run-checks" "$payload/guest_checks.py"
"$here/run_vm.sh" "$payload" 900
