#!/usr/bin/env bash
# Try Velmora: builds velmora.exe, makes a throwaway Windows XP prefix under
# build/try/ with the services of the policy table installed, and opens the
# program in a Wine virtual desktop window on your display. When it has ended,
# prints what changed in that prefix: "Status", the backup records and the
# start types, and removes the prefix (VELMORA_KEEP_PREFIX=1 keeps it). The
# services start as docs/defaults.csv says a fresh Windows XP has them, where
# it knows that. Nothing outside build/try/ is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -x scripts/deps.sh ]; then
  scripts/deps.sh
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" >/dev/null

exec python3 tests/e2e/tryit.py run build/try/prefix build/windows/velmora.exe \
  build/windows/tests/e2e/velmora_e2e_probe.exe
