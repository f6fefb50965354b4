#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time (seconds,
# default 30), seeded from the recorded logs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/data/*.nmea "$corpus"/
if [ -d ../shared/data/nmea/real ]; then cp ../shared/data/nmea/real/*.nmea "$corpus"/; fi
for target in build/fuzz/bin/fuzz_*; do
  echo "fuzz: $target for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus" 2>&1 | tail -n 3
done
