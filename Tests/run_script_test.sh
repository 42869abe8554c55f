#!/usr/bin/env bash
# `./run.sh ARGS` leaves standard output to the agent alone, also on a first run that installs packages
# and builds: a copy of the script runs with fake package and build tools in front of PATH, and the agent
# the test build made. What it prints must be exactly what the agent prints by itself.
# Usage: run_script_test.sh <source folder> <kelvara-agent>
set -euo pipefail
source_dir=$1
agent=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/scripts" "$scratch/tools" "$scratch/home/Library/Caches/com.example.app"
head -c 4096 /dev/zero >"$scratch/home/Library/Caches/com.example.app/cache.db"
cp "$source_dir/run.sh" "$scratch/tree/"
cp "$source_dir/scripts/deps.sh" "$scratch/tree/scripts/"

tool() {
    printf '#!/usr/bin/env bash\n%s\n' "$2" >"$scratch/tools/$1"
    chmod +x "$scratch/tools/$1"
}
# A fresh machine as root: every package missing, the installer and the build talking on standard output.
tool id 'if [[ "${1:-}" == -u ]]; then echo 0; else exec /usr/bin/id "$@"; fi'
tool dpkg-query 'exit 1'
tool apt-get 'echo "Reading package lists..."; echo "Setting up $*"'
tool cmake 'echo "[0/2] Re-checking globbed directories..."
echo "ninja: no work to do."
if [[ "$1" == --build ]]; then mkdir -p "$2" && ln -sf "'"$agent"'" "$2/kelvara-agent"; fi'

fail=0
check() { # label, arguments...
    local label=$1
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" PATH="$scratch/tools:$PATH" \
        "$scratch/tree/run.sh" "$@" >"$scratch/out" 2>"$scratch/err" || {
        echo "FAIL $label: run.sh exited with $?"
        cat "$scratch/err"
        fail=1
        return
    }
    local want=("$@")
    [[ ${#want[@]} -gt 0 ]] || want=(scan)
    HOME="$scratch/home" "$agent" "${want[@]}" >"$scratch/alone" 2>/dev/null
    if ! cmp -s "$scratch/out" "$scratch/alone"; then
        echo "FAIL $label: standard output is not the agent's alone:"
        diff "$scratch/alone" "$scratch/out" | head -20 || true
        fail=1
    fi
    if ! grep -q 'ninja: no work to do.' "$scratch/err" || ! grep -q '^Installing: ' "$scratch/err"; then
        echo "FAIL $label: the build's and the installer's lines are not on standard error"
        fail=1
    fi
}
check "scan --json" scan --json
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$scratch/out" ||
    { echo "FAIL scan --json: not JSON"; fail=1; }
check "no arguments, no display"
exit $fail
