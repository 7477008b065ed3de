#!/usr/bin/env bash
# sensorhost plot's SVG as a real renderer sees it: it parses as XML, and
# librsvg draws it into a picture that is not blank.
#   plot_renders.sh WINE BIN_DIR RECORDING.csv
set -euo pipefail
wine=$1 bin=$2 recording=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$recording" "$work/recording.csv"
in=$(WINEDEBUG=-all winepath -w "$work/recording.csv" 2>/dev/null)
out=$(WINEDEBUG=-all winepath -w "$work/chart.svg" 2>/dev/null)
"$wine" "$bin/sensorhost.exe" plot "$in" --out "$out" </dev/null
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$work/chart.svg"
rsvg-convert -o "$work/chart.png" "$work/chart.svg"
python3 - "$work/chart.png" <<'PY'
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
# Count pixels that differ clearly from the white background (filters
# aside, "Sub" and "None" rows are enough to tell ink from paper).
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
print(f"{width}x{height}, {share:.1%} ink")
assert width >= 800 and share > 0.01, "the picture is blank"
PY
echo "ok: the chart renders"
