#!/usr/bin/env bash
# Builds a release: installs what is missing, builds velmora.exe with the
# windows preset and packs dist/velmora-<version>.zip (velmora.exe, README.txt,
# POLICY.txt, FLEET.txt, COMMANDLINE.txt, STORE.txt, LICENSE.txt, the templates
# domain-member.inf and no-iis.inf, SHA256SUMS, SHA1SUMS). The same commit gives the same zip byte for
# byte, wherever and whenever it is built; the version is project(VERSION) in
# CMakeLists.txt. Uncommitted changes go into the build but not into the time
# stamps, so release from a clean checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release: warning: the checkout has uncommitted changes; this zip is not the commit's" >&2
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target velmora_zip >/dev/null
# The zip step leaves exactly one archive there, named after the version.
zips=(build/windows/dist/velmora-*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "release: the zip step wrote no archive" >&2; exit 1; }
zip=${zips[0]}

mkdir -p dist
cp "$zip" dist/
echo "dist/$(basename "$zip")"
sha256sum "dist/$(basename "$zip")"
