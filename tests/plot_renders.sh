#!/usr/bin/env bash
# sensorhost plot's SVG as a real renderer sees it: it parses as XML, every
# number in it is finite, and librsvg draws it into a picture that is not
# blank. For the given recording, the same with Notepad's CR LF and
# byte-order mark, and recordings at the ends of the doubles and the calendar.
#   plot_renders.sh WINE BIN_DIR RECORDING.csv
set -euo pipefail
wine=$1 bin=$2 recording=$3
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
numeric = {"x", "y", "x1", "y1", "x2", "y2", "width", "height", "font-size", "stroke-width", "points",
           "viewBox", "data-lower", "data-upper", "data-top", "data-bottom", "data-left", "data-right"}
for element in dom.getElementsByTagName("*"):
    for name, value in element.attributes.items():
        if name in numeric:
            for number in re.split(r"[ ,]+", value.strip().rstrip("%")):
                if number and not math.isfinite(float(number)):
                    sys.exit(f"{svg}: {name}=\"{value[:60]}\" is not finite")
    for child in element.childNodes:
        if child.nodeType == child.TEXT_NODE and element.tagName != "title" and re.search(r"nan|inf", child.data, re.I):
            sys.exit(f"{svg}: the text '{child.data}' shows no number")
PY
    rsvg-convert -o "$png" "$svg"
    python3 - "$png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat, width, height = 8, b"", 0, 0
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        assert depth == 8 and colour in (2, 6), "unexpected PNG format"
        channels = 3 if colour == 2 else 4
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * channels + 1
# Count pixels that differ clearly from the white background, after
# undoing each row's PNG filter.
ink = 0
previous = bytearray(stride - 1)
for y in range(height):
    row = bytearray(raw[y * stride + 1:(y + 1) * stride])
    kind = raw[y * stride]
    for i in range(len(row)):
        a = row[i - channels] if i >= channels else 0
        b = previous[i]
        c = previous[i - channels] if i >= channels else 0
        if kind == 1: row[i] = (row[i] + a) & 255
        elif kind == 2: row[i] = (row[i] + b) & 255
        elif kind == 3: row[i] = (row[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    previous = row
    for x in range(width):
        if min(row[x * channels:x * channels + 3]) < 200:
            ink += 1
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
echo "ok: the charts render"
