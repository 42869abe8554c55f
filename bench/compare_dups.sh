#!/usr/bin/env bash
# Times the duplicate finder against jdupes, rdfind, fdupes and rmlint on one generated tree (warm
# cache), on all cores and pinned to one, and checks that they find the same sets. The peers are bench
# tools only: they are installed from Debian when missing and we are root, never needed by the build.
# Usage: bench/compare_dups.sh [dup_bench options: --mix, --size-mb N, --rounds N, --dir PATH, --keep]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build/release}"

missing=()
for tool in jdupes rdfind fdupes rmlint; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[[ -x /usr/bin/time ]] || missing+=(time)
if [[ ${#missing[@]} -gt 0 ]]; then
    if [[ $(id -u) -eq 0 ]]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "Missing: ${missing[*]} (install them with apt-get; they are left out of the comparison)" >&2
    fi
fi

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF -DKELVARA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target dup_bench
"$build/dup_bench" "$@"
