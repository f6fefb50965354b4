#!/usr/bin/env bash
# The parser's cost in instructions a sentence, counted by callgrind on
# bench/chain_pass (two passes of the benchmark corpus, the first to warm up):
# the count repeats exactly for the same binary and input, whatever else the
# machine does, so it is a check, not a timed test. Fails above a limit.
#
# The unit's profile is held to its limit, 850. The standard profile's limit
# is 1,350, which it does not meet (docs/PERFORMANCE.md): until it does, it is
# held to what it costs now, so that it can only come down.
set -euo pipefail
cd "$(dirname "$0")/.."
UNIT_LIMIT=850
STANDARD_LIMIT=1640   # 1,632.3 now; the goal is 1,350
SENTENCES=228746      # the corpus's 114,373 lines, twice
cmake --preset release >/dev/null
cmake --build --preset release --target chain_pass >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for profile in unit standard; do
  if [ "$profile" = standard ]; then export NQX_BENCH_PROFILE=standard; else unset NQX_BENCH_PROFILE; fi
  valgrind --tool=callgrind --toggle-collect=chain_pass_run --callgrind-out-file="$work/$profile.out" \
    build/release/bin/chain_pass >"$work/$profile.log" 2>&1
  total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$profile.log")
  if [ -z "$total" ]; then
    echo "instruction limits: no count for the $profile profile"; cat "$work/$profile.log"; exit 1
  fi
  limit=$([ "$profile" = unit ] && echo $UNIT_LIMIT || echo $STANDARD_LIMIT)
  per=$(awk -v t="$total" -v n="$SENTENCES" 'BEGIN { printf "%.1f", t / n }')
  if awk -v p="$per" -v l="$limit" 'BEGIN { exit !(p > l) }'; then
    echo "instruction limits: the $profile profile costs $per instructions a sentence, above $limit"
    status=1
  else
    echo "instruction limits: the $profile profile costs $per instructions a sentence (limit $limit)"
  fi
done
exit $status
