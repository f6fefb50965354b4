#!/usr/bin/env bash
# Boots the Debian guest of make_root.sh under QEMU (software emulation: no
# KVM here) with a payload disk; the guest's nqx-checks unit runs the disk's
# run-checks, keeps its output on that disk and powers off. Prints that
# output and exits with its status.
#
#   tests/vm/run_vm.sh PAYLOAD_DIR [LIMIT_SECONDS]
#
# The guest has a second 16550 serial port (ttyS1, no host side), whose
# loopback mode the checks use to drive DCD for real.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
payload="$1"
limit="${2:-900}"
image="$("$here/make_root.sh")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
qemu-img create -q -f qcow2 -F raw -b "$image/root.img" "$work/root.qcow2"
mkfs.ext4 -q -L nqx-payload -d "$payload" "$work/payload.img" 1G
start=$(date +%s)
set +e
timeout "$limit" qemu-system-x86_64 -machine q35 -accel tcg -cpu max -smp 2 -m 2048 -display none -no-reboot \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=LABEL=nqx-root rw console=ttyS0 quiet systemd.show_status=0 panic=-1" \
  -drive "file=$work/root.qcow2,if=virtio,format=qcow2" -drive "file=$work/payload.img,if=virtio,format=raw" \
  -serial "file:$work/console.log" -serial null -monitor none -nic none
qemu=$?
set -e
echo "vm: the guest ran $(($(date +%s) - start)) s (qemu $qemu)"
status="$(debugfs -R "cat /out/status" "$work/payload.img" 2>/dev/null | tr -d '[:space:]')"
debugfs -R "cat /out/log" "$work/payload.img" 2>/dev/null || true
if [ -z "$status" ]; then
  echo "vm: the checks left no status; the console's end:"
  tail -40 "$work/console.log"
  exit 1
fi
exit "$status"
