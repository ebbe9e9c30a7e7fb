#!/usr/bin/env bash
# Builds both presets and runs every test: the unit tests on the host
# platform layer, then velmora.exe under Wine end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset host
cmake --build --preset host -j "$jobs"
cmake --preset windows
cmake --build --preset windows -j "$jobs"

status=0
ctest --preset host || status=1
ctest --preset windows || status=1
exit $status
