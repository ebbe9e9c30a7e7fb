#!/usr/bin/env bash
# Runs a Windows test program in a throwaway 32-bit Wine prefix, without a
# display, and ends the prefix's wineserver afterwards.
set -u
exe=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all DISPLAY=
unset DISPLAY
trap 'timeout 20 wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
# Start the wineserver on its own first: two Wine processes racing a fresh
# server can hang in start-up.
timeout 120 wineboot -i >/dev/null 2>&1 || { echo "FAIL wineboot did not finish"; exit 1; }
timeout 120 wine "$exe"
