#!/usr/bin/env bash
# Runs a Windows test program in a fresh 32-bit Wine prefix and ends the
# wineserver it started, whatever happens.
#   run_under_wine.sh PREFIX_DIR PROGRAM [ARGS...]
set -u
prefix=$1
program=$2
shift 2

export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

server=
# Every Wine process of this run carries this mark in its environment (Wine
# passes it on to the processes it starts); the script itself does not.
mark="VELMORA_WINE_RUN=$$-$RANDOM"
prefix_processes() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "$mark" && echo "$pid"
  done
}
finish() {
  [ -n "$server" ] || return 0
  # The server of this prefix ends its Wine processes, then itself.
  timeout 20 env "$mark" wineserver -k >/dev/null 2>&1
  for _ in $(seq 20); do kill -0 "$server" 2>/dev/null || break; sleep 0.5; done
  kill -9 "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  local left
  left=$(prefix_processes)
  [ -n "$left" ] && kill -9 $left 2>/dev/null
  return 0
}
rm -rf "$prefix"
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)  # Wine takes only an absolute prefix
export WINEPREFIX=$prefix
trap finish EXIT
# The server first, so that no Wine process races another one starting it.
env "$mark" wineserver -f -p >/dev/null 2>&1 &
server=$!
if ! timeout 180 env "$mark" wineboot -i >/dev/null 2>&1; then
  echo "FAIL: wineboot did not set up $prefix"
  exit 2
fi
timeout 900 env "$mark" wine "$program" "$@" 2>&1 | tr -d '\r'
status=${PIPESTATUS[0]}
[ "$status" -eq 124 ] && echo "FAIL: $program timed out"
exit "$status"
