#!/usr/bin/env bash
# Set up, configure, build and run every test (Debug preset).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
