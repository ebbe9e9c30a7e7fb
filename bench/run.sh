#!/usr/bin/env bash
# Runs the benchmark: installs what is missing, builds the Windows preset,
# makes a throwaway 32-bit Windows XP prefix under build/bench/ with every
# service of the policy table installed, runs velmora_bench there under its
# own wineserver and writes docs/BENCHMARKS.md. Every process it starts is
# ended by its id before it returns.
#
#   bench/run.sh [--reps N]    (default 9 timed repetitions after a warm-up)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

reps=9
if [ "${1:-}" = "--reps" ] && [ -n "${2:-}" ]; then reps=$2; fi

scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target velmora velmora_bench >/dev/null
bench_exe="$root/build/windows/bench/velmora_bench.exe"

work="$root/build/bench"
prefix="$work/prefix"
rm -rf "$prefix"
mkdir -p "$prefix"

export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
# No dialogs here: no X display at all, the same for every process.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

server_pid=
start_server() {
  wineserver -f -p >/dev/null 2>&1 &
  server_pid=$!
  # A process started together with a fresh wineserver can hang in start-up:
  # one quick call first, with a time limit.
  for _ in 1 2 3; do
    timeout 60 wine cmd /c exit >/dev/null 2>&1 && return 0
  done
  echo "bench: the wineserver of $prefix does not answer" >&2
  return 1
}
stop_server() {
  [ -n "$server_pid" ] || return 0
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
trap stop_server EXIT
trap "exit 130" INT TERM

echo "bench: making the prefix $prefix"
start_server
timeout 300 wine wineboot -i >/dev/null 2>&1
w() { timeout 120 wine "$@" >/dev/null 2>&1; }
w reg add 'HKCU\Software\Wine' /v Version /d winxp /f
w reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f

# Services Wine already has keep their key and get only a start type.
timeout 120 wine reg export 'HKLM\System\CurrentControlSet\Services' "Z:$work/services-before.reg" /y \
  >/dev/null 2>&1
existing=$(iconv -f UTF-16LE -t UTF-8 "$work/services-before.reg" | tr -d '\r' |
  sed -n 's/^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\\([^\\]*\)\]$/\1/Ip' | tr 'A-Z' 'a-z')
seed="$work/seed.reg"
{
  printf 'REGEDIT4\n\n'
  timeout 60 wine "$bench_exe" --seed-list | tr -d '\r' | while read -r name start; do
    printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\%s]\n' "$name"
    if ! grep -qxi "$name" <<<"$existing"; then
      printf '"Type"=dword:00000010\n"ErrorControl"=dword:00000001\n'
      printf '"ImagePath"="C:\\\\windows\\\\system32\\\\%s-svc.exe"\n"ObjectName"="LocalSystem"\n' "$name"
    fi
    printf '"Start"=dword:%08x\n\n' "$start"
  done
  # What the five snapshots copy, shaped like an XP installation's keys.
  cat <<'EOF'
[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Ole]
"EnableDCOM"="Y"
"EnableRemoteConnect"="N"
"LegacyAuthenticationLevel"=dword:00000002
"LegacyImpersonationLevel"=dword:00000002
"MachineLaunchRestriction"=hex:01,00,04,80,5c,00,00,00,6c,00,00,00,00,00,00,00,14,00,00,00,02,00,48,00,03,00,00,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Rpc]
"DCOM Protocols"=hex(7):6e,63,61,63,6e,5f,69,70,5f,74,63,70,00,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Rpc\ClientProtocols]
"ncacn_np"="rpcrt4.dll"
"ncacn_ip_tcp"="rpcrt4.dll"
"ncadg_ip_udp"="rpcrt4.dll"
"ncacn_http"="rpcrt4.dll"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Rpc\SecurityService]
"1"="secur32.dll"
"10"="secur32.dll"

EOF
  for proto in AIM gopher telnet; do
    printf '[HKEY_CLASSES_ROOT\\%s]\n@="URL:%s Protocol"\n"EditFlags"=dword:00000002\n"URL Protocol"=""\n\n' \
      "$proto" "$proto"
    printf '[HKEY_CLASSES_ROOT\\%s\\DefaultIcon]\n@="url.dll,0"\n\n' "$proto"
    printf '[HKEY_CLASSES_ROOT\\%s\\shell\\open\\command]\n@="rundll32.exe url.dll,FileProtocolHandler %%l"\n\n' \
      "$proto"
  done
} >"$seed"
w reg import "Z:$seed"
# The service manager reads the services when it starts: a new wineserver.
stop_server
start_server

echo "bench: running velmora_bench ($reps repetitions per case after a warm-up)"
results="$work/results.md"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
timeout 7200 wine "$bench_exe" --reps "$reps" | tr -d '\r' >"$results"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
stop_server

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mem=$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
{
  printf '# Benchmarks\n\n'
  printf 'What a level run and a key snapshot cost under Wine, against doing the same by hand and\n'
  printf 'against the platform'"'"'s own calls. Written by `bench/run.sh` on %s.\n\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf '## Machine\n\n'
  printf -- '- CPU: %s, %s logical processors (`nproc`), %s memory\n' "$cpu" "$(nproc)" "$mem"
  printf -- '- System: %s, kernel %s\n' "$(. /etc/os-release && echo "$PRETTY_NAME")" "$(uname -r)"
  printf -- '- Load average (1, 5, 15 min) before the run %s, after it %s: other work on the machine\n' \
    "$load_before" "$load_after"
  printf '  widens the spreads; the ratios are of medians.\n'
  printf -- '- Wine: %s, 32-bit prefix, Windows version winxp, graphics driver null, `WINEDEBUG=-all`\n' \
    "$(wine --version)"
  printf -- '- Build: the `windows` preset (Release, mingw-w64 i686, %s)\n' \
    "$(i686-w64-mingw32-g++-win32 --version 2>/dev/null | head -n 1 || i686-w64-mingw32-g++ --version | head -n 1)"
  printf -- '- The prefix: made fresh by `wineboot -i`; every service of the policy table installed (Wine'"'"'s own\n'
  printf '  ones only given a start type), each with a start type other than its level 2 target; the five\n'
  printf '  snapshot sources seeded with a few keys and values each.\n\n'
  cat "$results"
  cat "$root/bench/notes.md"
} >"$root/docs/BENCHMARKS.md"

sed -n '/^## Ratios/,/^## Timings/p' "$results" | sed '$d'
echo "bench: wrote docs/BENCHMARKS.md"
