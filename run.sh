#!/usr/bin/env bash
# Builds Release and runs the agent: with no arguments it scans, else it passes the arguments on.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh app
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF >/dev/null
cmake --build build/release
if [[ -x build/release/kelvara-agent ]]; then
    if [[ $# -eq 0 ]]; then set -- scan; fi
    exec build/release/kelvara-agent "$@"
fi
echo "Built the engine library: build/release/libVoradezEdad.a"
