#!/usr/bin/env bash
# Runs the benchmark: installs what is missing, builds the Windows preset,
# makes a throwaway 32-bit Windows XP prefix under build/bench/ with every
# service of the policy table installed, runs velmora_bench there under its
# own wineserver (once for the level runs and the key copy, once for /summary
# of a generated shared log, once for /with's read and merge of a generated
# template) and writes docs/BENCHMARKS.md: the machine, the
# tables velmora_bench prints and bench/notes.md. The prefix and its processes are
# handled by tests/e2e/wineenv.py, which ends every process it starts by id.
#
#   bench/run.sh [--reps N]    (default 9 timed repetitions after a warm-up)
#   bench/run.sh --trees [--reps N]
#                              only the copy and delete of the trees, printed
#                              and not written into docs/BENCHMARKS.md
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

reps=9
trees=
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=${2:?--reps wants a number}; shift 2 ;;
    --trees) trees=--trees; shift ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target velmora velmora_bench >/dev/null
bench_exe="$root/build/windows/bench/velmora_bench.exe"
# velmora.exe itself, timed as a script starts it, by its path inside Wine.
velmora_exe="Z:$(printf '%s' "$root/build/windows/velmora.exe" | tr '/' '\\')"

work="$root/build/bench"
prefix="$work/prefix"
mkdir -p "$work"
# The Wine runner of the tests: each call starts the prefix's wineserver and
# ends it with every process of the prefix, so the service manager of the
# next call loads what the one before seeded.
wineenv() { python3 "$root/tests/e2e/wineenv.py" "$@"; }

echo "bench: making the prefix $prefix"
# No dialogs here: no X display at all, the same for every process.
wineenv boot --version winxp --graphics null "$prefix"
# Every service of the policy table at a start type other than its level 2
# target (those Wine has already only get the start type), and the keys the
# snapshots copy.
wineenv run --timeout 60 "$prefix" "$bench_exe" --seed-list >"$work/seed-list.txt"
wineenv seed-services "$prefix" "$work/seed-list.txt"
wineenv import "$prefix" "$root/bench/snapshot-sources.reg"

echo "bench: running velmora_bench ($reps repetitions per case after a warm-up)"
results="$work/results.md"
if [ -n "$trees" ]; then
  wineenv run --timeout 7200 "$prefix" "$bench_exe" --velmora "$velmora_exe" --reps "$reps" --trees
  exit
fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
wineenv run --timeout 7200 "$prefix" "$bench_exe" --velmora "$velmora_exe" --reps "$reps" >"$results"
echo "bench: /summary of generated shared logs, ordinary and worst cases ($reps repetitions after a warm-up)"
# The logs are written inside the prefix and deleted by velmora_bench.
wineenv run --timeout 3600 "$prefix" "$bench_exe" --summary-log 'C:\velmora-bench.log' --reps "$reps" >>"$results"
echo "bench: /with's read and merge of a template of 1,024 lines ($reps repetitions after a warm-up)"
wineenv run --timeout 600 "$prefix" "$bench_exe" --with-template 'C:\velmora-bench.inf' --reps "$reps" >>"$results"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mem=$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
{
  printf '# Benchmarks\n\n'
  printf 'What a level run and a key snapshot cost under Wine, against doing the same by hand, against\n'
  printf 'the platform'"'"'s own calls and against bare loops of the calls a step needs, and what `/summary`\n'
  printf 'of a shared log costs against reading the log through once, and what `/with` costs to read and\n'
  printf 'merge a template of 1,024 lines against setupapi'"'"'s own walk of it. Written by\n'
  printf '`bench/run.sh` on %s.\n\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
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
  printf -- '- Repetitions: %s timed runs of every case after one warm-up (`bench/run.sh --reps %s`)\n' "$reps" "$reps"
  printf -- '- The prefix: made fresh by `wineboot -i`; every service of the policy table installed (Wine'"'"'s own\n'
  printf '  ones only given a start type), each with a start type other than its level 2 target; the five\n'
  printf '  snapshot sources seeded with a few keys and values each.\n\n'
  cat "$results"
  cat "$root/bench/notes.md"
} >"$root/docs/BENCHMARKS.md"

sed -n '/^## Ratios/,/^## What was run/p' "$results" | sed '$d'
sed -n '/^## \/summary/,$p' "$results"
# A floor bounds a run from below: one whose median is above the run's own
# bounds nothing, and the ratio against it proves nothing. Each ratio row of a
# level run against a floor is checked here.
awk -F' [|] ' '/^[|] [0-9]/ && $2 ~ /^ApplyLevel/ && $4 ~ /floor/ && $5 + 0 > $3 + 0 {
  print "floor-above-product: " $4 " (" $5 " ms above " $2 ", " $3 " ms)"
}' "$results"
echo "bench: wrote docs/BENCHMARKS.md"
