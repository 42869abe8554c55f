# Whole-process timing shared by the comparison scripts (sourced, not run): each run under
# /usr/bin/time, its wall, CPU (user + system) and peak memory.

# Prints "<wall s> <cpu s> <peak MB>" for one run of the command; its output is thrown away.
time_once() {
    local out
    out=$(mktemp)
    /usr/bin/time -f '%e %U %S %M' -o "$out" "$@" >/dev/null 2>&1 || true
    awk '{ printf "%.3f %.3f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$out"
    rm -f "$out"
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
