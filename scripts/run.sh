#!/usr/bin/env bash
# Builds the module and nqx-vdd when needed (a Release tree of just those,
# quick to build) and runs nqx-vdd with the given arguments (default: replay
# the bundled sample log).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/run/build.ninja ]; then
  scripts/setup.sh build >&2
  cmake --preset run >/dev/null
fi
# Ninja does nothing when nothing changed.
cmake --build --preset run >/dev/null
[ $# -gt 0 ] || set -- replay
exec build/run/bin/nqx-vdd "$@"
