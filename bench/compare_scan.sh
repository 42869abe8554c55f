#!/usr/bin/env bash
# Warm-cache comparison, on one tree and in one run, of a full scan (scan_bench) against `du -s`, and
# against `gdu -n` and `ncdu -o /dev/null` when they are installed: the tools run in turn, round after
# round, each as its own process timed as /usr/bin/time would (bench/timing.sh); prints median wall and
# CPU (user + system) seconds, peak memory and the ratios, with the load average.
#
#   bench/compare_scan.sh <home> [path to scan_bench]        (REPEAT=N rounds, default 5)
set -euo pipefail

home=${1:?usage: compare_scan.sh <home> [path to scan_bench]}
bench=${2:-$(dirname "$0")/../build/release/scan_bench}
repeat=${REPEAT:-5}
[ -d "$home" ] || { echo "no folder $home" >&2; exit 2; }
[ -x "$bench" ] || { echo "no scan_bench at $bench (build with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 2; }
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

names=("scan (17 categories)" "du -s")
commands=("$bench $home --quiet" "du -s $home")
if command -v gdu >/dev/null; then
    names+=("gdu -n")
    commands+=("gdu -n -p $home")
fi
if command -v ncdu >/dev/null; then
    names+=("ncdu -o /dev/null")
    commands+=("ncdu -0 -o /dev/null $home")
fi

files=$(find "$home" -type f | wc -l)
echo "tree: $home, $files files, $(nproc) cores, $repeat rounds, warm cache, load average $(load_average)"

# Warm the cache (inodes and directories) with both kinds of walk.
du -s "$home" >/dev/null
"$bench" "$home" --quiet >/dev/null

runs=$(mktemp -d)
for _ in $(seq "$repeat"); do
    for k in "${!commands[@]}"; do
        # shellcheck disable=SC2086 # the command line is split into words on purpose
        time_once ${commands[$k]} >>"$runs/$k"
    done
done
echo "load average after: $(load_average)"

scan_wall=$(median_of "$runs/0" 1)
scan_cpu=$(median_of "$runs/0" 2)
printf '%-22s %8s %8s %9s   %s\n' "" "wall s" "cpu s" "peak MB" "scan/tool wall, cpu"
for k in "${!commands[@]}"; do
    wall=$(median_of "$runs/$k" 1)
    cpu=$(median_of "$runs/$k" 2)
    peak=$(median_of "$runs/$k" 3)
    ratios=""
    if [ "$k" -gt 0 ]; then
        ratios="$(ratio "$scan_wall" "$wall"), $(ratio "$scan_cpu" "$cpu")"
    fi
    printf '%-22s %8.3f %8.3f %9.1f   %s\n' "${names[$k]}" "$wall" "$cpu" "$peak" "$ratios"
done
rm -rf "$runs"
