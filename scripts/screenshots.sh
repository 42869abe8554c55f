#!/usr/bin/env bash
# Pictures of every section of the main window, as a user would see them, in build/screenshots/<section>.png.
# Builds the test build, makes a small fixture home with fake tools (no real tool runs), and shows the real
# window under Xvfb at 1280 x 800. Then checks every picture: present, at the window's size, not one colour.
#
# Usage: scripts/screenshots.sh [BUILD_DIR]   (with BUILD_DIR: use that build as it is, as the CTest test does)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -ge 1 ]]; then
    build=$1
else
    build=$root/build/test
    "$root/scripts/deps.sh" app
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON >/dev/null
    cmake --build "$build" --target kelvara-screenshots
fi
out=$root/build/screenshots
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
tools=$work/tools
mkdir -p "$tools" "$home/Library/Caches/com.example.editor" "$home/Library/Logs/Editor" "$home/.Trash" \
    "$home/Downloads" "$home/Library/Saved Application State/com.example.editor.savedState"
head -c 300000 /dev/zero >"$home/Library/Caches/com.example.editor/Cache.db"
head -c 120000 /dev/zero >"$home/Library/Logs/Editor/editor.log"
touch -d '40 days ago' "$home/Library/Logs/Editor/editor.log"
head -c 50000 /dev/zero >"$home/.Trash/old-report.pdf"
head -c 80000 /dev/zero >"$home/Library/Saved Application State/com.example.editor.savedState/window.data"
# Two weeks of free space falling about 2 GB a day, and two folder snapshots a week apart, so Space
# Insights has a forecast, a chart and growth rows to show.
support="$home/Library/Application Support/ztv Kelvara"
mkdir -p "$support" "$home/Downloads/Installers" "$home/Projects/site"
python3 - "$support" "$home" <<'PY'
import datetime, json, sys
support, home = sys.argv[1], sys.argv[2]
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
stamp = lambda d: d.strftime("%Y-%m-%dT%H:%M:%SZ")
samples = [{"date": stamp(now - datetime.timedelta(days=13 - i, minutes=20)),
            "free": int(160e9 - i * 2.1e9 + (i % 3) * 0.4e9), "total": int(500e9)} for i in range(14)]
snapshots = [{"date": stamp(now - datetime.timedelta(days=7)),
              "sizes": {home + "/Downloads/Installers": 1_200_000_000, home + "/Projects/site": 900_000_000,
                        home + "/Library/Caches": 2_400_000_000}},
             {"date": stamp(now - datetime.timedelta(hours=2)),
              "sizes": {home + "/Downloads/Installers": 4_100_000_000, home + "/Projects/site": 350_000_000,
                        home + "/Library/Caches": 2_900_000_000}}]
json.dump(samples, open(support + "/space-history.json", "w"), indent=2, sort_keys=True)
json.dump(snapshots, open(support + "/growth-snapshots.json", "w"), indent=2, sort_keys=True)
PY
# Every other tool is missing (status 127); the launch service answers "not loaded".
printf '#!/bin/sh\nexit 113\n' >"$tools/launchctl"
chmod +x "$tools/launchctl"

export HOME=$home
export KELVARA_TEST_TOOL_FOLDERS=$tools
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan-qt.supp:print_suppressions=0}
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1440x900x24" "$build/kelvara-screenshots" "$out"
QT_QPA_PLATFORM=offscreen "$build/kelvara-screenshots" --check "$out"
echo "Screenshots in $out"
