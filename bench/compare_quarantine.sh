#!/usr/bin/env bash
# Warm-cache comparison, in one run, of a quarantine-and-restore cycle (quarantine_bench --cycle) against
# `mv` of the same files into another folder and back: the files are made anew before each round, the
# two run in turn as their own processes, timed as /usr/bin/time would (bench/timing.sh); prints median
# wall and CPU (user + system) seconds, peak memory and the ratios, with the load average.
#
#   bench/compare_quarantine.sh <folder> <files> [path to quarantine_bench]   (REPEAT=N rounds, default 5)
#
# BEFORE=<path to another quarantine_bench> (an earlier build) times its cycle too, in the same rounds.
set -euo pipefail

folder=${1:?usage: compare_quarantine.sh <folder> <files> [path to quarantine_bench]}
files=${2:?usage: compare_quarantine.sh <folder> <files> [path to quarantine_bench]}
bench=${3:-$(dirname "$0")/../build/release/quarantine_bench}
repeat=${REPEAT:-5}
[ -x "$bench" ] || { echo "no quarantine_bench at $bench (build with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 2; }
before=${BEFORE:-}
[ -z "$before" ] || [ -x "$before" ] || { echo "no quarantine_bench at $before" >&2; exit 2; }
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

set_folder="$folder/home/Downloads/set"
moved="$folder/moved"
echo "$files files, $(nproc) cores, $repeat rounds, warm cache, load average $(load_average)"

runs=$(mktemp -d)
for _ in $(seq "$repeat"); do
    "$bench" "$folder" "$files" --make
    time_once "$bench" "$folder" --cycle >>"$runs/cycle"
    if [ -n "$before" ]; then
        # The cycle puts every file back, so the earlier build finds them as made.
        time_once "$before" "$folder" --cycle >>"$runs/before"
    fi
    mkdir -p "$moved"
    time_once sh -c "find '$set_folder' -mindepth 1 -maxdepth 1 -exec mv -t '$moved' {} + &&
                     find '$moved' -mindepth 1 -maxdepth 1 -exec mv -t '$set_folder' {} +" >>"$runs/mv"
done
rm -rf "$folder"
echo "load average after: $(load_average)"

printf '%-28s %8s %8s %9s\n' "" "wall s" "cpu s" "peak MB"
for k in cycle ${before:+before} mv; do
    printf '%-28s %8.3f %8.3f %9.1f\n' "$k" "$(median_of "$runs/$k" 1)" "$(median_of "$runs/$k" 2)" \
        "$(median_of "$runs/$k" 3)"
done
for k in cycle ${before:+before}; do
    echo "$k/mv: wall $(ratio "$(median_of "$runs/$k" 1)" "$(median_of "$runs/mv" 1)"), cpu $(ratio \
        "$(median_of "$runs/$k" 2)" "$(median_of "$runs/mv" 2)")"
done
rm -rf "$runs"
