#!/usr/bin/env bash
# Times the duplicate finder against jdupes, fdupes and rmlint on one generated tree (warm cache) and
# checks that they find the same sets. Installs the three tools when they are missing and we are root.
# Usage: bench/compare_dups.sh [dup_bench options, e.g. --size-mb 2048 --runs 3]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build/release}"

missing=()
for tool in jdupes fdupes rmlint; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    if [[ $(id -u) -eq 0 ]]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "Missing: ${missing[*]} (install them with apt-get; they are left out of the comparison)" >&2
    fi
fi

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target dup_bench
"$build/dup_bench" "$@"
