#!/usr/bin/env bash
# sensorhost plot's SVG as a real renderer sees it: it parses as XML, every
# number in it is finite, and librsvg draws it into a picture that is not
# blank. For the given recording, the same with Notepad's CR LF and
# byte-order mark, and recordings at the ends of the doubles and the calendar.
# Then gaps and outages as librsvg draws them: no line ink in the pixel
# column amid a 30-second hole in the rows or amid a stop of the producer,
# ink where there are rows, and the outage's grey band over its span.
#   plot_renders.sh WINE BIN_DIR RECORDING.csv
set -euo pipefail
wine=$1 bin=$2 recording=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)  # png_pixels.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$recording" "$work/recording.csv"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
text = open(f"{work}/recording.csv", encoding="utf-8").read().replace("\r\n", "\n")
open(f"{work}/notepad.csv", "w", encoding="utf-8", newline="").write("\ufeff" + text.replace("\n", "\r\n"))
rows = lambda values: "".join(f"2026-06-01T10:00:{i:02d}.000Z,{v}\n" for i, v in enumerate(values))
open(f"{work}/huge.csv", "w", newline="").write("time,A (V)\n" + rows(["1e20", "1.0000000000000002e20", "1e20"]))
open(f"{work}/constant.csv", "w", newline="\r\n").write("time,A (RPM)\n" + rows(["9007199254740992"] * 3))
open(f"{work}/calendar.csv", "w", newline="").write(
    "time,A (V)\n1601-01-01T00:00:00.000Z,1\n5000-06-01T00:00:00.000Z,3\n9999-12-31T23:59:59.999Z,2\n")
open(f"{work}/ends.csv", "w", newline="").write(
    "time,A (V),B (V)\n" + rows(["-1.7976931348623157e308,1", "1.7976931348623157e308,2", "0,3"]))
PY

check() {
    local name=$1 svg="$work/$1.svg" png="$work/$1.png"
    local in out
    in=$(WINEDEBUG=-all winepath -w "$work/$name.csv" 2>/dev/null)
    out=$(WINEDEBUG=-all winepath -w "$svg" 2>/dev/null)
    "$wine" "$bin/sensorhost.exe" plot "$in" --out "$out" </dev/null
    python3 - "$svg" <<'PY'
import math, re, sys, xml.dom.minidom
svg = sys.argv[1]
dom = xml.dom.minidom.parse(svg)
numeric = {"x", "y", "x1", "y1", "x2", "y2", "width", "height", "font-size", "stroke-width", "points", "d",
           "viewBox", "data-lower", "data-upper", "data-top", "data-bottom", "data-left", "data-right"}
for element in dom.getElementsByTagName("*"):
    for name, value in element.attributes.items():
        if name in numeric:
            for number in re.split(r"[ ,ML]+", value.strip().rstrip("%")):
                if number and not math.isfinite(float(number)):
                    sys.exit(f"{svg}: {name}=\"{value[:60]}\" is not finite")
    for child in element.childNodes:
        if child.nodeType == child.TEXT_NODE and element.tagName != "title" and re.search(r"nan|inf", child.data, re.I):
            sys.exit(f"{svg}: the text '{child.data}' shows no number")
PY
    rsvg-convert -o "$png" "$svg"
    python3 - "$png" "$here" <<'PY'
import sys
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, sys.argv[2])
from png_pixels import pixels
rows = pixels(sys.argv[1])
height, width = len(rows), len(rows[0])
# Pixels that differ clearly from the white background.
ink = sum(1 for row in rows for rgb in row if min(rgb) < 200)
share = ink / (width * height)
print(f"{sys.argv[1].rsplit('/', 1)[-1]}: {width}x{height}, {share:.1%} ink")
assert width >= 800 and share > 0.01, "the picture is blank"
PY
}

for name in recording notepad huge constant calendar ends; do
    check "$name"
done
# Notepad's form of a recording draws the very same chart.
cmp <(sed -n '/<g class="panel"/,$p' "$work/recording.svg") <(sed -n '/<g class="panel"/,$p' "$work/notepad.svg")

# 10 rows, a 30-second pause, 10 more rows appended (CRLF, as Notepad saves
# it); and 10 rows, 20 rows of empty cells while the producer was stopped,
# 10 rows. Two panels each, so that every panel is checked.
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
head = "# source,0,CPU,\u00b0C,-50,90,10\n# source,1,Rail,V,-15,15,2.5\ntime,CPU (\u00b0C),Rail (V)\n"
row = lambda s, cells: f"2026-06-01T10:{s // 60:02d}:{s % 60:02d}.000Z,{cells}\n"
live = lambda s: row(s, f"{30 + 40 * (s % 2)},{11 + (s % 3)}")
gap = head + "".join(live(s) for s in range(10)) + "".join(live(s) for s in range(40, 50))
open(f"{work}/gap.csv", "w", encoding="utf-8", newline="\r\n").write(gap)
outage = head + "".join(live(s) if s < 10 or s >= 30 else row(s, ",") for s in range(40))
open(f"{work}/outage.csv", "w", encoding="utf-8", newline="").write(outage)
PY
for name in gap outage; do
    in=$(WINEDEBUG=-all winepath -w "$work/$name.csv" 2>/dev/null)
    out=$(WINEDEBUG=-all winepath -w "$work/$name.svg" 2>/dev/null)
    "$wine" "$bin/sensorhost.exe" plot "$in" --out "$out" </dev/null
    rsvg-convert -o "$work/$name.png" "$work/$name.svg"
done
python3 - "$work" "$here" <<'PY'
import re, sys
work = sys.argv[1]
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, sys.argv[2])
from png_pixels import pixels

# The lines' colours are saturated; grid, border, shade and labels are grey.
ink = lambda rgb: max(rgb) - min(rgb) > 60
failures = []
for name, hole in (("gap", (10, 39)), ("outage", (10, 29))):
    svg = open(f"{work}/{name}.svg", encoding="utf-8").read()
    image = pixels(f"{work}/{name}.png")
    panels = re.findall(r'<g class="panel"[^>]*data-top="([\d.]+)" data-bottom="([\d.]+)" data-left="([\d.]+)" '
                        r'data-right="([\d.]+)"', svg)
    assert len(panels) == 2, f"{name}: {len(panels)} panels"
    for top, bottom, left, right in panels:
        top, bottom, left, right = float(top), float(bottom), float(left), float(right)
        x = lambda s: round(left + s / 49 * (right - left)) if name == "gap" else round(left + s / 39 * (right - left))
        inked = lambda s: sum(ink(image[y][x(s)]) for y in range(int(top) + 2, int(bottom) - 1))
        middle = (hole[0] + hole[1]) / 2
        if inked(middle) != 0:
            failures.append(f"{name}: {inked(middle)} pixels of line ink amid the hole at x={x(middle)}")
        for s in (3, hole[1] + 5):
            if inked(s) == 0:
                failures.append(f"{name}: no line where the rows are, at x={x(s)}")
        # The share of the column in the band's grey (#e2e2e2), which grid
        # lines and ticks cross here and there.
        column = [image[y][x(middle)] for y in range(int(top) + 2, int(bottom) - 1)]
        shaded = sum(all(224 <= c <= 229 for c in rgb) for rgb in column) / len(column)
        if name == "outage" and shaded < 0.8:
            failures.append(f"outage: {shaded:.0%} of the span's column is the grey band")
        if name == "gap" and shaded > 0.2:
            failures.append(f"gap: a hole in the rows is no outage, yet {shaded:.0%} of it is shaded")
    print(f"{name}: checked {len(panels)} panels")
if failures:
    sys.exit("\n".join(failures))
PY
echo "ok: the charts render"
