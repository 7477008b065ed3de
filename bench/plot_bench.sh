#!/usr/bin/env bash
# Plotting a day: 86,400 rows at one second, 96 sources, as sensorhost
# record writes them. Prints the time the plot takes and the chart's size.
#   plot_bench.sh WINE BIN_DIR
set -euo pipefail
wine=$1 bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/day.csv" <<'PY'
import math, random, sys
random.seed(1)
kinds = [("Temp", "\u00b0C", -50, 90, 10), ("VIN", "V", -15, 15, 2.5), ("FAN", "RPM", 1500, 4500, 100)]
with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as out:
    names = []
    for k, (prefix, unit, lo, hi, grid) in enumerate(kinds):
        for s in range(32):
            out.write(f"# source,{32 * k + s},{prefix}{s},{unit},{lo},{hi},{grid}\n")
            names.append(f"{prefix}{s} ({unit})")
    out.write("time," + ",".join(names) + "\n")
    for i in range(86400):
        h, m, s = i // 3600, i // 60 % 60, i % 60
        load = 0.5 - 0.5 * math.cos(2 * math.pi * i / 3600)
        temps = [f"{30 + 40 * load + j * 0.3 + random.uniform(-0.3, 0.3):.2f}" for j in range(32)]
        volts = [f"{12 * math.sin(j) + random.uniform(-0.02, 0.02):.2f}" for j in range(32)]
        fans = [str(int(1600 + 2000 * load + j * 20)) for j in range(32)]
        out.write(f"2026-06-01T{h:02d}:{m:02d}:{s:02d}.000Z," + ",".join(temps + volts + fans) + "\n")
PY
size=$(stat -c %s "$work/day.csv")
in=$(WINEDEBUG=-all winepath -w "$work/day.csv" 2>/dev/null)
out=$(WINEDEBUG=-all winepath -w "$work/day.svg" 2>/dev/null)
start=$(date +%s.%N)
"$wine" "$bin/sensorhost.exe" plot "$in" --out "$out" </dev/null >/dev/null
end=$(date +%s.%N)
awk -v size="$size" -v start="$start" -v end="$end" -v svg="$(stat -c %s "$work/day.svg")" 'BEGIN {
  printf "\n  plot of a day: 86400 rows x 96 sources (%.1f MB of CSV)\n", size / 1048576
  printf "  sensorhost plot   %.2f s, chart %d KB\n", end - start, svg / 1024 }' 
