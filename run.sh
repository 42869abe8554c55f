#!/usr/bin/env bash
# Builds Release and opens the app when there is a display; without one it runs the agent's scan.
# With arguments it runs the agent with them: ./run.sh forecast, ./run.sh help.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh app
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF >/dev/null
cmake --build build/release
if [[ $# -gt 0 ]]; then
    exec build/release/kelvara-agent "$@"
fi
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec build/release/Kelvara
fi
echo "No display: running the agent's scan instead; start ./run.sh in a desktop session to open the app."
exec build/release/kelvara-agent scan
