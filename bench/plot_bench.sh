#!/usr/bin/env bash
# Plotting at scale: a day, a week and a month of rows at one second, 96
# sources, as sensorhost record writes them. Prints, for each, the time plot
# takes and its peak memory (from plot --stats: the process's peak working
# set), beside the read floor: the same file read once with plot's own
# reads (the same parts, on the same threads), and nothing parsed; and,
# with PLOT_BENCH_DUCKDB=1, DuckDB's CSV reader doing the same work
# (bench/plot_duckdb.mjs; @duckdb/node-api is installed into build/duckdb
# with npm, for the benchmark only). The contenders take turns round by
# round, so that other work on the machine weighs on each alike; each
# figure is the median of the rounds. Then the goals, each beside its
# figure, for the week.
#   plot_bench.sh WINE BIN_DIR
# The recordings (1.9 GB in all) are made once in build/plot-bench and kept
# for the next run; PLOT_BENCH_DAYS="1 7" leaves the month out,
# PLOT_BENCH_ROUNDS sets the rounds (5; the month takes one).
set -euo pipefail
wine=$1 bin=$2
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data="$root/build/plot-bench"
mkdir -p "$data"
threads=$(nproc)
threads=$(( threads > 8 ? 8 : threads ))
rounds=${PLOT_BENCH_ROUNDS:-5}
run() { WINEDEBUG=-all "$wine" "$@" </dev/null; }

duckdb=""
if [ "${PLOT_BENCH_DUCKDB:-0}" = 1 ]; then
  duck="$root/build/duckdb"
  if [ ! -d "$duck/node_modules/@duckdb/node-api" ]; then
    mkdir -p "$duck"
    npm install --prefix "$duck" --no-audit --no-fund @duckdb/node-api >"$duck/npm.log" 2>&1 ||
      { echo "plot_bench: npm could not install @duckdb/node-api ($duck/npm.log)" >&2; exit 1; }
  fi
  # The script beside its node_modules, where node resolves its import.
  cp "$root/bench/plot_duckdb.mjs" "$duck/"
  duckdb="$duck/plot_duckdb.mjs"
fi

# One run of plot: "SECONDS MB".
plot_once() {
  local line
  line=$(run "$bin/sensorhost.exe" plot "Z:$1" --out "Z:$data/chart.svg" --force --stats 2>&1 >/dev/null |
         sed -n 's/.*plot took \([0-9.]*\) s; peak memory \([0-9.]*\) MB working set.*/\1 \2/p')
  [ -n "$line" ] || { echo "plot_bench: plot of $1 failed" >&2; exit 1; }
  echo "$line"
}
floor_once() { run "$bin/hwsensors_plot_gen.exe" floor "Z:$1" "$2" | cut -d' ' -f1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo
echo "  plot at scale: 96 sources, a row a second; plot on $threads threads, the floor the same reads;"
echo "  medians of $rounds rounds (the month: 1), the contenders in turn in each; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-9s %10s %9s %9s %12s %12s %13s %8s %10s %9s\n' recording rows CSV plot "peak memory" "read floor" \
  "1-thread read" "/ floor" "DuckDB" "/ plot"
week=""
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
  n=$(( days >= 30 ? 1 : rounds ))
  plots="" mems="" floors="" singles="" ducks="" duckmems=""
  for _ in $(seq "$n"); do
    read -r s m < <(plot_once "$csv")
    plots+="$s"$'\n' mems+="$m"$'\n'
    floors+="$(floor_once "$csv" "$threads")"$'\n'
    singles+="$(floor_once "$csv" 1)"$'\n'
    if [ -n "$duckdb" ]; then
      read -r s m < <(node "$duckdb" "$csv" "$threads")
      ducks+="$s"$'\n' duckmems+="$m"$'\n'
    fi
  done
  seconds=$(printf '%s' "$plots" | median) memory=$(printf '%s' "$mems" | sort -g | tail -1)
  parallel=$(printf '%s' "$floors" | median) single=$(printf '%s' "$singles" | median)
  duck=$([ -n "$ducks" ] && printf '%s' "$ducks" | median || echo "")
  duckmem=$([ -n "$duckmems" ] && printf '%s' "$duckmems" | sort -g | tail -1 || echo "")
  awk -v name="$name" -v rows=$(( days * 86400 )) -v size="$(stat -c %s "$csv")" -v s="$seconds" -v m="$memory" \
      -v f="$parallel" -v f1="$single" -v d="$duck" 'BEGIN {
    printf "  %-9s %10d %6.0f MB %7.3f s %9.1f MB %10.3f s %11.3f s %7.1fx", name, rows, size / 1048576, s, m, f, f1, s / f
    if (d != "") printf " %8.2f s %8.1fx", d, d / s; else printf " %10s %9s", "-", "-"
    printf "\n" }'
  [ "$days" = 7 ] && week="$seconds $memory $parallel ${duck:-none} ${duckmem:-none}"
done
if [ -n "$week" ]; then
  read -r s m f d dm <<<"$week"
  echo
  echo "  goals, a week on $threads threads:"
  awk -v s="$s" -v f="$f" 'BEGIN { r = s / f; printf "    within 3 times the read floor       %6.1fx  %s\n", r, r <= 3 ? "met" : "MISSED" }'
  awk -v m="$m" 'BEGIN { printf "    peak memory at most 64 MB          %6.1f MB %s\n", m, m <= 64 ? "met" : "MISSED" }'
  if [ "$d" != none ]; then
    awk -v s="$s" -v d="$d" -v dm="$dm" 'BEGIN { r = d / s; verdict = r >= 5 ? "met" : "MISSED"
      printf "    at least 5 times faster than DuckDB %6.1fx  %s (DuckDB %.2f s, %.0f MB)\n", r, verdict, d, dm }'
  else
    echo "    at least 5 times faster than DuckDB   not run (PLOT_BENCH_DUCKDB=1 runs it; the README gives the last ratio)"
  fi
fi
rm -f "$data/chart.svg"
