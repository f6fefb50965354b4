#!/usr/bin/env bash
# Builds the fuzz targets with clang (the libraries instrumented too) and runs
# each for a bounded time: seconds (default 30), or "runs=N" for N executions.
# Seeds: the recorded logs for the sentence targets, sample settings for the
# settings reader, request lines for the gpsd server's. Crashes are written to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
bound=${1:-30}
case "$bound" in
  runs=*) limit="-runs=${bound#runs=}" ;;
  *) limit="-max_total_time=$bound" ;;
esac
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/nmea" "$work/config" "$work/gpsd" "$work/none" build/fuzz/artifacts
# What an earlier run found was reported then; this run judges its own.
rm -f build/fuzz/artifacts/crash-* build/fuzz/artifacts/leak-* build/fuzz/artifacts/timeout-*
cp tests/data/*.nmea "$work/nmea"/
cp -n samples/*.nmea tests/data/real/*.nmea tests/data/integrity/*.nmea tests/data/ubx/*.log "$work/nmea"/
if [ -d ../shared/data/nmea/real ]; then cp -n ../shared/data/nmea/real/*.nmea "$work/nmea"/; fi
cp samples/NQX_VDD.conf tests/fuzz/seeds/config/* "$work/config"/
cp tests/fuzz/seeds/gpsd/* "$work/gpsd"/
seeds() {
  case "$1" in
    fuzz_parse|fuzz_line_assembler|fuzz_stream_framer) echo "$work/nmea" ;;
    fuzz_config) echo "$work/config" ;;
    fuzz_gpsd_request) echo "$work/gpsd" ;;
    *) echo "$work/none" ;;
  esac
}
# Inputs up to 2 KB: the largest RTCM3 frame (1,029 bytes) and the UBX
# messages receivers send (NAV-SAT and NAV-SIG of a full sky) fit whole.
for target in build/fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  corpus="$work/corpus-$name"
  mkdir -p "$corpus"
  echo "fuzz: $name ($bound)"
  TMPDIR="$work" "$target" "$limit" -max_len=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
    "$corpus" "$(seeds "$name")" 2>&1 | grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)" || true
  # A crash leaves an artifact and a non-zero exit: fail the run. (Any one kind
  # of artifact is enough.)
  if compgen -G 'build/fuzz/artifacts/crash-*' >/dev/null || compgen -G 'build/fuzz/artifacts/leak-*' >/dev/null ||
     compgen -G 'build/fuzz/artifacts/timeout-*' >/dev/null; then
    echo "fuzz: $name found a failing input in build/fuzz/artifacts/" >&2
    exit 1
  fi
done
