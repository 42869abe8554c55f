#!/usr/bin/env bash
# Warm-cache comparison, in one run, of the agent's clean of old downloads against moving the same files
# with find and mv: for each size, a fresh home whose Downloads folder holds that many small files last
# used 400 days ago is made before each run, and the two run in turn as their own processes, timed as
# /usr/bin/time would time them (bench/timing.sh):
#
#   ours:  HOME=<home> kelvara-agent clean --category oldDownloads --max-risk review
#          (scan of ~/Downloads, the safety checks, each file moved into one quarantine session, one
#          activity-log line per file)
#   peer:  find <home>/Downloads -mindepth 1 -maxdepth 1 -mtime +180 -exec mv -t <folder>/moved {} +
#
# Prints median wall and CPU (user + system) seconds, peak memory and the ratios, with the load average.
#
#   bench/compare_clean.sh <folder> [path to kelvara-agent]   (SIZES="5000 20000", REPEAT=N rounds, default 5)
#
# BEFORE=<path to another kelvara-agent> (an earlier build) times its clean too, in the same rounds, on a
# home made the same way.
set -euo pipefail

folder=${1:?usage: compare_clean.sh <folder> [path to kelvara-agent]}
agent=${2:-$(dirname "$0")/../build/release/kelvara-agent}
sizes=${SIZES:-5000 20000}
repeat=${REPEAT:-5}
[ -x "$agent" ] || { echo "no kelvara-agent at $agent (build with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 2; }
before=${BEFORE:-}
[ -z "$before" ] || [ -x "$before" ] || { echo "no kelvara-agent at $before" >&2; exit 2; }
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

home="$folder/home"
moved="$folder/moved"

# A fresh home with <files> old downloads of a few bytes each, last opened and changed 400 days ago, so
# that the old-downloads scan offers every one of them.
make_home() {
    rm -rf "$home" "$moved"
    mkdir -p "$home/Downloads" "$moved"
    local i
    for ((i = 0; i < $1; i++)); do
        printf 'download %d\n' "$i" >"$home/Downloads/file-$i.txt"
    done
    find "$home/Downloads" -mindepth 1 -maxdepth 1 -exec touch -d '400 days ago' {} +
}

# Fails loudly when a run left files behind: the figures would then not be of the same work.
check_emptied() {
    local left
    left=$(find "$home/Downloads" -mindepth 1 -maxdepth 1 | wc -l)
    [ "$left" -eq 0 ] || { echo "$1 left $left files in Downloads" >&2; exit 1; }
}

echo "$(nproc) cores, $repeat rounds, warm cache, load average $(load_average)"
runs=$(mktemp -d)
for files in $sizes; do
    for _ in $(seq "$repeat"); do
        make_home "$files"
        HOME="$home" time_once "$agent" clean --category oldDownloads --max-risk review >>"$runs/clean-$files"
        check_emptied "the agent's clean"
        if [ -n "$before" ]; then
            make_home "$files"
            HOME="$home" time_once "$before" clean --category oldDownloads --max-risk review \
                >>"$runs/before-$files"
            check_emptied "the earlier build's clean"
        fi
        make_home "$files"
        time_once find "$home/Downloads" -mindepth 1 -maxdepth 1 -mtime +180 -exec mv -t "$moved" {} + \
            >>"$runs/mv-$files"
        check_emptied "find -exec mv"
    done
done
rm -rf "$home" "$moved"
echo "load average after: $(load_average)"

printf '%-28s %8s %8s %9s\n' "" "wall s" "cpu s" "peak MB"
for files in $sizes; do
    for k in clean ${before:+before} mv; do
        printf '%-28s %8.3f %8.3f %9.1f\n' "$k, $files files" "$(median_of "$runs/$k-$files" 1)" \
            "$(median_of "$runs/$k-$files" 2)" "$(median_of "$runs/$k-$files" 3)"
    done
    for k in clean ${before:+before}; do
        echo "$k/mv at $files files: wall $(ratio "$(median_of "$runs/$k-$files" 1)" \
            "$(median_of "$runs/mv-$files" 1)"), cpu $(ratio "$(median_of "$runs/$k-$files" 2)" \
            "$(median_of "$runs/mv-$files" 2)")"
    done
done
rm -rf "$runs"
