#!/usr/bin/env bash
# Runs one test program with HOME, TMPDIR and the XDG folders in a fresh scratch folder, and removes that
# folder afterwards, so that no test reaches the real home or leaves files in the shared temporary folder,
# whatever it forgets. CTest runs every test through it; the exit status is the program's.
#
# Usage: scripts/scratch-home.sh PROGRAM [ARGS...]
set -uo pipefail
if [[ $# -eq 0 ]]; then
    echo "usage: $0 PROGRAM [ARGS...]" >&2
    exit 2
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-scratch-XXXXXX") || exit 1
mkdir -p "$scratch/home" "$scratch/tmp"
export HOME=$scratch/home TMPDIR=$scratch/tmp
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share \
    XDG_STATE_HOME=$HOME/.local/state

"$@" &
child=$!
# CTest stops a test that runs too long with a signal: pass it on, then still clean up.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
status=$?
# A trapped signal ends the wait early; wait again for the program's own end.
while kill -0 "$child" 2>/dev/null; do
    wait "$child"
    status=$?
done

# Folders a test left unreadable would stop the removal. Neither step leaves the scratch folder's own file
# system, so nothing behind a mount a test forgot to undo is touched; links are not followed.
find "$scratch" -xdev -type d ! -perm -u=rwx -exec chmod u+rwx {} + 2>/dev/null
rm -rf --one-file-system "$scratch"
exit "$status"
