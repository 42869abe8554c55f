#!/usr/bin/env bash
# Warm-cache comparison, on one tree and in one run, of a full scan (scan_bench) against `du -s`, and
# against `gdu -n` and `ncdu -o /dev/null` when they are installed. Prints median wall times and ratios.
#
#   bench/compare_scan.sh <home> [path to scan_bench]        (REPEAT=N runs per tool, default 5)
set -euo pipefail

home=${1:?usage: compare_scan.sh <home> [path to scan_bench]}
bench=${2:-$(dirname "$0")/../build/release/scan_bench}
repeat=${REPEAT:-5}
[ -d "$home" ] || { echo "no folder $home" >&2; exit 2; }
[ -x "$bench" ] || { echo "no scan_bench at $bench (build with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 2; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The median wall time, in seconds, of `repeat` runs of the command.
timed() {
    local start end
    for _ in $(seq "$repeat"); do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
    done | median
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

files=$(find "$home" -type f | wc -l)
echo "tree: $home, $files files, $(nproc) cores, $repeat runs each, warm cache"

# Warm the cache (inodes and directories) with both kinds of walk.
du -s "$home" >/dev/null
"$bench" "$home" --quiet >/dev/null

scan=$(timed "$bench" "$home" --quiet)
peak=$(/usr/bin/time -v "$bench" "$home" --quiet 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }')
du=$(timed du -s "$home")
printf '%-22s %8.3f s   peak %s MB\n' "scan (17 categories)" "$scan" "$peak"
printf '%-22s %8.3f s   scan/du = %s\n' "du -s" "$du" "$(ratio "$scan" "$du")"
if command -v gdu >/dev/null; then
    gdu=$(timed gdu -n -p "$home")
    printf '%-22s %8.3f s   scan/gdu = %s\n' "gdu -n" "$gdu" "$(ratio "$scan" "$gdu")"
fi
if command -v ncdu >/dev/null; then
    ncdu=$(timed ncdu -0 -o /dev/null "$home")
    printf '%-22s %8.3f s   scan/ncdu = %s\n' "ncdu -o /dev/null" "$ncdu" "$(ratio "$scan" "$ncdu")"
fi
