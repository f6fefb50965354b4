#!/usr/bin/env bash
# Builds the Release tree when needed and runs nqx-vdd with the given arguments
# (default: replay the bundled sample log).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/release/bin/nqx-vdd ] || [ ! -f build/release/lib/NQX_DozidodIZ.so ]; then
  scripts/setup.sh >&2
  cmake --preset release >/dev/null
  cmake --build --preset release >&2
fi
[ $# -gt 0 ] || set -- replay
exec build/release/bin/nqx-vdd "$@"
