#!/usr/bin/env bash
# Makes (once) the Debian 12 root the service is tried in: systemd, udev,
# chrony, gpsd's Python client and Debian's own kernel, as an ext4 image with its
# kernel and a small initrd beside it. Packages come from the mirror this
# machine's apt is configured with. Kept in NQX_VM_CACHE between runs; made
# again when this script changes.
#
#   tests/vm/make_root.sh            prints the folder holding root.img, vmlinuz, initrd.img
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${NQX_VM_CACHE:-/var/cache/nqx-vdd-vm}"
stamp="$(sha256sum "$here/make_root.sh" | cut -c1-16)"
out="$cache/$stamp"
if [ -f "$out/done" ]; then
  echo "$out"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "make_root.sh: debootstrap needs root" >&2; exit 1; }

mirror() {
  # The first Debian archive apt reads here, in either format of sources.
  local uri
  uri="$(grep -hsE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -1)"
  [ -n "$uri" ] || uri="$(grep -hsE '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -v security | head -1)"
  [ -n "$uri" ] || { echo "make_root.sh: no Debian mirror in apt's sources" >&2; exit 1; }
  echo "$uri"
}

rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d "$cache/root.XXXXXX")"
trap 'umount -R "$work/root" 2>/dev/null || true; rm -rf "$work"' EXIT
root="$work/root"
packages=systemd,systemd-sysv,udev,dbus,libnss-systemd,kmod,linux-image-amd64,initramfs-tools,chrony,python3-gps,pps-tools,iproute2,python3,procps,util-linux,setserial,libcpp-httplib0.11,libmosquitto1
debootstrap --variant=minbase --include="$packages" bookworm "$root" "$(mirror)" >"$work/debootstrap.log" 2>&1 ||
  { tail -30 "$work/debootstrap.log" >&2; exit 1; }

# A small initrd: the guest boots from a virtio disk only.
cat >"$root/etc/initramfs-tools/conf.d/nqx-vm.conf" <<'CONF'
MODULES=list
COMPRESS=gzip
CONF
printf 'virtio_pci\nvirtio_blk\next4\n' >"$root/etc/initramfs-tools/modules"
kernel="$(basename "$(ls "$root"/boot/vmlinuz-* | head -1)")"
version="${kernel#vmlinuz-}"
chroot "$root" update-initramfs -c -k "$version" >"$work/initramfs.log" 2>&1 || { tail -20 "$work/initramfs.log" >&2; exit 1; }

# The guest: a root password-less console, the tests' disk mounted by label,
# no network, chrony not started at boot (the checks start it as they need).
echo nqx-vm >"$root/etc/hostname"
printf 'LABEL=nqx-root / ext4 defaults 0 1\n' >"$root/etc/fstab"
chroot "$root" passwd -d root >/dev/null
chroot "$root" systemctl disable chrony.service >/dev/null 2>&1 || true
chroot "$root" systemctl mask systemd-timesyncd.service apt-daily.timer apt-daily-upgrade.timer \
  e2scrub_reap.service >/dev/null 2>&1 || true
# The checks: a oneshot unit runs the payload disk's run-checks, keeps what
# it says on that disk (out/log, out/status) and powers the guest off.
cat >"$root/etc/systemd/system/nqx-checks.service" <<'UNIT'
[Unit]
Description=The checks on the payload disk
After=multi-user.target
ConditionPathExists=/dev/disk/by-label/nqx-payload

[Service]
Type=oneshot
ExecStart=/bin/sh -c 'mkdir -p /payload && mount LABEL=nqx-payload /payload && mkdir -p /payload/out && { /payload/run-checks >/payload/out/log 2>&1; echo $? >/payload/out/status; }; sync; umount /payload'
ExecStopPost=/bin/systemctl poweroff --no-block
StandardOutput=journal+console
TimeoutStartSec=infinity

[Install]
WantedBy=multi-user.target
UNIT
chroot "$root" systemctl enable nqx-checks.service >/dev/null 2>&1
rm -f "$root/etc/machine-id" && touch "$root/etc/machine-id"
cp "$root/boot/$kernel" "$out/vmlinuz"
cp "$root/boot/initrd.img-$version" "$out/initrd.img"
chroot "$root" apt-get clean >/dev/null 2>&1 || true
# (mke2fs says it creates the file even with -q: this script prints only the folder.)
mkfs.ext4 -q -L nqx-root -d "$root" "$out/root.img" 2G >/dev/null
echo "$version" >"$out/done"
echo "$out"
