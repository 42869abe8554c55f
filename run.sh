#!/usr/bin/env bash
# Builds Release and opens the app when there is a display; without one it runs the agent's scan.
# With arguments it runs the agent with them: ./run.sh forecast, ./run.sh help.
# Only what runs is built: the app and the agent beside it, or the agent alone (no tests, no benchmarks).
# Standard output is the program's alone (./run.sh scan --json > scan.json): what the script, the package
# installer and the build print goes to standard error.
set -euo pipefail
cd "$(dirname "$0")"
exec 3>&1 1>&2
scripts/deps.sh app
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF >/dev/null
if [[ $# -gt 0 ]]; then
    cmake --build build/release --target kelvara-agent
    exec build/release/kelvara-agent "$@" 1>&3 3>&-
fi
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    cmake --build build/release --target Kelvara
    exec build/release/Kelvara 1>&3 3>&-
fi
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
echo "No display: building the agent to scan $home instead; start ./run.sh in a desktop session to open the app."
cmake --build build/release --target kelvara-agent
exec build/release/kelvara-agent scan 1>&3 3>&-
