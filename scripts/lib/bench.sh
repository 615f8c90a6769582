# shellcheck shell=bash
# What the benchmarks print: where they ran (the CPUs they were allowed, the load average), the
# medians of their rounds with their ranges, and one machine-readable line per measured pair, which
# scripts/bench-services gathers into its table.

# bench_median: the median of the numbers on standard input (the lower middle one of an even count).
bench_median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# bench_summary [DIGITS]: "median [min..max] ms" of the numbers (µs) on standard input.
bench_summary() {
  sort -n | awk -v d="${1:-1}" '{ a[NR] = $1 } END {
    f = "%." d "f"; printf f " [" f ".." f "] ms", a[int((NR + 1) / 2)] / 1000, a[1] / 1000, a[NR] / 1000 }'
}

# bench_result NAME OURS FLOOR GOAL: prints the pair's ratio against its goal and adds its line
# RESULT<TAB>name<TAB>ours ms<TAB>floor ms<TAB>ratio<TAB>goal<TAB>met|missed (times given in µs) to
# BENCH_RESULTS, which the script prints as its last lines.
BENCH_RESULTS=()
bench_result() {
  local line
  line=$(awk -v n="$1" -v o="$2" -v f="$3" -v g="$4" 'BEGIN {
    r = o / f; printf "RESULT\t%s\t%.2f\t%.2f\t%.2f\t%.2f\t%s", n, o / 1000, f / 1000, r, g, r <= g ? "met" : "missed" }')
  BENCH_RESULTS+=("$line")
  awk -F '\t' '{ printf "%-40s %6sx (goal <= %sx): %s\n", $2, $5, $6, $7 }' <<<"$line"
}

# bench_cpus: the CPUs this script may run on, as taskset lists them: a pinned run shows its pin.
bench_cpus() { taskset -pc $$ | sed 's/.*: //'; }

# bench_load: the load averages over 1, 5 and 15 minutes.
bench_load() { cut -d ' ' -f 1-3 /proc/loadavg; }
