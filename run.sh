#!/usr/bin/env bash
# Builds Release and opens the app when there is a display; without one it runs the agent's scan.
# With arguments it runs the agent with them: ./run.sh forecast, ./run.sh help.
# Only what runs is built: the app and the agent beside it, or the agent alone (no tests, no benchmarks).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh app
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF >/dev/null
if [[ $# -gt 0 ]]; then
    cmake --build build/release --target kelvara-agent
    exec build/release/kelvara-agent "$@"
fi
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    cmake --build build/release --target Kelvara
    exec build/release/Kelvara
fi
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
echo "No display: building the agent to scan $home instead; start ./run.sh in a desktop session to open the app."
cmake --build build/release --target kelvara-agent
exec build/release/kelvara-agent scan
