# Whole-process timing shared by the comparison scripts (sourced, not run): each run under timed.c (what
# /usr/bin/time measures, its wall, CPU (user + system) and peak memory, to the tenth of a millisecond
# instead of hundredths of a second), built here once a sitting with the system's C compiler.

timing_dir=$(mktemp -d)
trap 'rm -rf "$timing_dir"' EXIT
cc -O2 -o "$timing_dir/timed" "$(dirname "${BASH_SOURCE[0]}")/timed.c" ||
    { echo "timing.sh needs a C compiler (cc) to build timed.c" >&2; exit 2; }

# Prints "<wall s> <cpu s> <peak MB>" for one run of the command; its output is thrown away.
time_once() {
    "$timing_dir/timed" "$timing_dir/run" "$@" >/dev/null 2>&1 || true
    awk '{ printf "%.4f %.4f %.1f\n", $1, $2, $3 }' "$timing_dir/run"
    rm -f "$timing_dir/run"
}

# The median of the numbers on standard input, one a line.
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The column (1 wall, 2 cpu, 3 peak) of a file of time_once lines, as its median.
median_of() {
    awk -v c="$2" '{ print $c }' "$1" | median
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

load_average() { cut -d' ' -f1 /proc/loadavg; }
