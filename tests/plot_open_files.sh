#!/usr/bin/env bash
# sensorhost plot of a folder of more recordings than a process may hold
# open at once, as record --rotate 1MB makes some 1,400 a month: each file
# is open only while it is read. The limit of open files is lowered for
# plot alone, far below the number of files; on 1 and 8 threads.
#   plot_open_files.sh WINE BIN_DIR
set -euo pipefail
wine=$1 bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=1200 limit=512

mkdir "$work/month"
python3 - "$work/month" "$files" <<'PY'
import sys
folder, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    with open(f"{folder}/rec-{i:05d}.csv", "w", encoding="utf-8", newline="") as f:
        f.write("\ufeff# source,0,CPU,\u00b0C,-50,90,10\ntime,CPU (\u00b0C)\n")
        for k in range(3):
            s = 3 * i + k
            f.write(f"2026-06-01T{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}.000Z,{40 + s % 7}\n")
PY
in=$(WINEDEBUG=-all winepath -w "$work/month" 2>/dev/null)
out=$(WINEDEBUG=-all winepath -w "$work/month.svg" 2>/dev/null)
for threads in 1 8; do
    if ! said=$( (ulimit -n "$limit"; "$wine" "$bin/sensorhost.exe" plot "$in" --out "$out" --force --threads "$threads" </dev/null) 2>&1); then
        echo "FAIL: plot of $files files under a limit of $limit open files, $threads threads: $said"
        exit 1
    fi
    case "$said" in
        *"from $((3 * files)) rows of $files recordings"*) echo "ok: $threads threads: $said" ;;
        *) echo "FAIL: $threads threads: $said"; exit 1 ;;
    esac
done
