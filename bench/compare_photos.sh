#!/usr/bin/env bash
# Warm-cache comparison, in one run, of the similar-photos hash (photo_bench --hash, on all cores as
# the scanner runs it) against ImageMagick making a 64-pixel grey thumbnail of the same photos: camera-
# size HEIC photos without an embedded thumbnail (the whole picture is decoded), written by
# photo_bench. Each tool runs as its own process, timed as /usr/bin/time would (bench/timing.sh), in
# turn, round after round, on all cores and pinned to one (taskset -c 0); prints median wall and CPU
# (user + system) seconds, peak memory and the ratios, with the load average. ImageMagick is a bench tool only: it is installed from
# Debian when missing and we are root.
#
#   bench/compare_photos.sh [folder] [path to photo_bench]   (REPEAT=N rounds, default 5; PHOTOS=N, default 4)
set -euo pipefail

folder=${1:-$(mktemp -d "${TMPDIR:-/tmp}/photo-compare-XXXXXX")}
bench=${2:-$(dirname "$0")/../build/release/photo_bench}
repeat=${REPEAT:-5}
photos=${PHOTOS:-4}
[ -x "$bench" ] || { echo "no photo_bench at $bench (build with -DCMAKE_BUILD_TYPE=Release)" >&2; exit 2; }
if [ ! -x /usr/bin/convert ] || ! command -v taskset >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends imagemagick util-linux
    else
        echo "needs ImageMagick's convert and taskset (install them with apt-get)" >&2
        exit 2
    fi
fi
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"
convert=/usr/bin/convert # Debian's own, not a wrapper earlier on the PATH

"$bench" --jpeg 0 --png 0 --heic "$photos" --no-thumbnail --dir "$folder" --make
mapfile -t heic < <(find "$folder" -name '*.heic' | sort)
[ "${#heic[@]}" -gt 0 ] || { echo "no HEIC written (libheif without an HEVC encoder?)" >&2; exit 2; }
cat "${heic[@]}" >/dev/null # warm cache

names=("ours (photo_bench --hash)" "convert -thumbnail 64x64")
echo "${#heic[@]} HEIC photos in $folder, $(nproc) cores, $repeat rounds, warm cache, load average $(load_average)"
runs=$(mktemp -d)
for _ in $(seq "$repeat"); do
    for pin in all one; do
        prefix=()
        [ "$pin" = one ] && prefix=(taskset -c 0)
        time_once "${prefix[@]}" "$bench" --hash "${heic[@]}" >>"$runs/0-$pin"
        time_once "${prefix[@]}" "$convert" "${heic[@]}" -colorspace Gray -thumbnail 64x64 null: >>"$runs/1-$pin"
    done
done
echo "load average after: $(load_average)"

printf '%-28s %-9s %8s %8s %9s   %s\n' "" "cores" "wall s" "cpu s" "peak MB" "ours/theirs wall, cpu"
for pin in all one; do
    for k in 0 1; do
        wall=$(median_of "$runs/$k-$pin" 1)
        cpu=$(median_of "$runs/$k-$pin" 2)
        ratios=""
        if [ "$k" -eq 1 ]; then
            ratios="$(ratio "$(median_of "$runs/0-$pin" 1)" "$wall"), $(ratio "$(median_of "$runs/0-$pin" 2)" "$cpu")"
        fi
        printf '%-28s %-9s %8.3f %8.3f %9.1f   %s\n' "${names[$k]}" "$pin" "$wall" "$cpu" \
            "$(median_of "$runs/$k-$pin" 3)" "$ratios"
    done
done
rm -rf "$runs"
