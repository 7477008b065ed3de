#!/usr/bin/env bash
# Plotting at scale: a day, a week and a month of rows at one second, 96
# sources, as sensorhost record writes them. Prints, for each, the time plot
# takes and its peak memory (from plot --stats: the process's peak working
# set), beside the read floor: the same file read once with plot's own
# reads (the same parts, on the same threads), and nothing parsed.
#   plot_bench.sh WINE BIN_DIR
# The recordings (1.9 GB in all) are made once in build/plot-bench and kept
# for the next run; PLOT_BENCH_DAYS="1 7" leaves the month out.
set -euo pipefail
wine=$1 bin=$2
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data="$root/build/plot-bench"
mkdir -p "$data"
threads=$(nproc)
threads=$(( threads > 8 ? 8 : threads ))
run() { WINEDEBUG=-all "$wine" "$@" </dev/null; }
# The fastest of three runs, or of one for a month; the peak memory of it.
measure() {
  local csv=$1 runs=$2 best="" mem="" line
  for _ in $(seq "$runs"); do
    line=$(run "$bin/sensorhost.exe" plot "Z:$csv" --out "Z:$data/chart.svg" --force --stats 2>&1 >/dev/null |
           sed -n 's/.*plot took \([0-9.]*\) s; peak memory \([0-9.]*\) MB working set.*/\1 \2/p')
    [ -n "$line" ] || { echo "plot_bench: plot of $csv failed" >&2; exit 1; }
    if [ -z "$best" ] || awk -v a="${line% *}" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=${line% *} mem=${line#* }
    fi
  done
  echo "$best $mem"
}
floor() {
  local best="" t
  for _ in 1 2 3; do
    t=$(run "$bin/hwsensors_plot_gen.exe" floor "Z:$1" "$2" | cut -d' ' -f1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
echo
echo "  plot at scale: 96 sources, a row a second; plot on $threads threads, the floor the same reads"
printf '  %-9s %10s %9s %9s %12s %12s %13s %8s\n' recording rows CSV plot "peak memory" "read floor" "1-thread read" "/ floor"
for days in ${PLOT_BENCH_DAYS:-1 7 30}; do
  csv="$data/days-$days.csv"
  if [ ! -f "$csv.done" ]; then
    # Not enough room for this length: say so rather than fill the disk.
    need=$(( days * 50 * 1024 * 1024 ))
    free=$(df -P -B1 "$data" | awk 'NR == 2 { print $4 }')
    if [ "$free" -lt $(( need * 2 )) ]; then
      echo "  (skipped $days days: $(( need >> 20 )) MB needed, $(( free >> 20 )) MB free)"
      continue
    fi
    rm -f "$csv"
    run "$bin/hwsensors_plot_gen.exe" gen "Z:$csv" "$days"
    touch "$csv.done"
  fi
  case $days in 1) name="a day" ;; 7) name="a week" ;; 30) name="a month" ;; *) name="$days days" ;; esac
  read -r seconds memory < <(measure "$csv" $(( days >= 30 ? 1 : 3 )))
  parallel=$(floor "$csv" "$threads")
  single=$(floor "$csv" 1)
  awk -v name="$name" -v rows=$(( days * 86400 )) -v size="$(stat -c %s "$csv")" -v s="$seconds" -v m="$memory" \
      -v f="$parallel" -v f1="$single" 'BEGIN {
    printf "  %-9s %10d %6.0f MB %7.2f s %9.1f MB %10.3f s %11.3f s %7.1fx\n", name, rows, size / 1048576, s, m, f, f1, s / f }'
done
rm -f "$data/chart.svg"
