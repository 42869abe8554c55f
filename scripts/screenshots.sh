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
