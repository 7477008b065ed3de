"""The dashboard's line colours stay apart for every reader: the twelve
colours of one chart, in light and in dark mode, as seen with typical colour
vision and as simulated for protanopia, deuteranopia and tritanopia
(Machado, Oliveira and Fernandes 2009, severity 1, on linear sRGB), differ
pairwise by at least MIN_APART in CIEDE2000, and each stands off its
chart's background by at least MIN_GROUND (so that no line fades into the
panel, for anyone). The palettes and backgrounds are read from the page
itself, so an edit of a colour is checked as it ships.

    dashboard_colours_test.py [PAGE]      (default: the page in the tree)
Prints each vision's closest pair and its distance.
"""
import itertools
import math
import os
import re
import sys

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "sensorhost", "serve", "dashboard",
                    "index.html")

# A pair of lines nearer than this is hard to tell apart where they cross
# or run close (CIEDE2000 units; 1 is a just-noticeable difference side by
# side, and thin lines need far more).
MIN_APART = 10.0
# A line nearer its background than this is hard to see at all.
MIN_GROUND = 25.0

# Machado, Oliveira and Fernandes (2009), Table of matrices, severity 1.0;
# applied to linear-light sRGB.
CVD = {
    "protanopia": ((0.152286, 1.052583, -0.204868),
                   (0.114503, 0.786281, 0.099216),
                   (-0.003882, -0.048116, 1.051998)),
    "deuteranopia": ((0.367322, 0.860646, -0.227968),
                     (0.280085, 0.672501, 0.047413),
                     (-0.011820, 0.042940, 0.968881)),
    "tritanopia": ((1.255528, -0.076749, -0.178779),
                   (-0.078411, 0.930809, 0.147602),
                   (0.004733, 0.691367, 0.303900)),
}
VISIONS = ("typical",) + tuple(CVD)
# sRGB (IEC 61966-2-1) to XYZ, D65, and the D65 white.
SRGB_TO_XYZ = ((0.4124564, 0.3575761, 0.1804375),
               (0.2126729, 0.7151522, 0.0721750),
               (0.0193339, 0.1191920, 0.9503041))
WHITE = (0.95047, 1.0, 1.08883)


def linear(hex_colour):
    """The linear-light sRGB of '#rrggbb'."""
    h = hex_colour.lstrip("#")
    out = []
    for i in (0, 2, 4):
        c = int(h[i:i + 2], 16) / 255
        out.append(c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4)
    return tuple(out)


def multiply(m, v):
    return tuple(sum(m[r][k] * v[k] for k in range(3)) for r in range(3))


def seen(hex_colour, vision):
    """The colour as a reader with `vision` sees it, in linear sRGB, clipped
    to the display's gamut."""
    rgb = linear(hex_colour)
    if vision != "typical":
        rgb = tuple(min(1.0, max(0.0, c)) for c in multiply(CVD[vision], rgb))
    return rgb


def lab(rgb):
    """CIELAB (D65) of a linear sRGB colour."""
    xyz = multiply(SRGB_TO_XYZ, rgb)

    def f(t):
        return t ** (1 / 3) if t > (6 / 29) ** 3 else t / (3 * (6 / 29) ** 2) + 4 / 29
    fx, fy, fz = (f(c / w) for c, w in zip(xyz, WHITE))
    return (116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz))


def ciede2000(lab1, lab2):
    """The CIEDE2000 colour difference (Sharma, Wu and Dalal 2005), with the
    parametric factors 1."""
    L1, a1, b1 = lab1
    L2, a2, b2 = lab2
    c_mean = (math.hypot(a1, b1) + math.hypot(a2, b2)) / 2
    g = 0.5 * (1 - math.sqrt(c_mean ** 7 / (c_mean ** 7 + 25 ** 7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = math.hypot(a1p, b1), math.hypot(a2p, b2)
    h1p = math.degrees(math.atan2(b1, a1p)) % 360 if c1p else 0.0
    h2p = math.degrees(math.atan2(b2, a2p)) % 360 if c2p else 0.0
    dLp, dCp = L2 - L1, c2p - c1p
    if c1p * c2p == 0:
        dhp = 0.0
    elif abs(h2p - h1p) <= 180:
        dhp = h2p - h1p
    elif h2p - h1p > 180:
        dhp = h2p - h1p - 360
    else:
        dhp = h2p - h1p + 360
    dHp = 2 * math.sqrt(c1p * c2p) * math.sin(math.radians(dhp / 2))
    Lp, Cp = (L1 + L2) / 2, (c1p + c2p) / 2
    if c1p * c2p == 0:
        hp = h1p + h2p
    elif abs(h1p - h2p) <= 180:
        hp = (h1p + h2p) / 2
    elif h1p + h2p < 360:
        hp = (h1p + h2p + 360) / 2
    else:
        hp = (h1p + h2p - 360) / 2
    t = (1 - 0.17 * math.cos(math.radians(hp - 30)) + 0.24 * math.cos(math.radians(2 * hp))
         + 0.32 * math.cos(math.radians(3 * hp + 6)) - 0.20 * math.cos(math.radians(4 * hp - 63)))
    d_theta = 30 * math.exp(-(((hp - 275) / 25) ** 2))
    rc = 2 * math.sqrt(Cp ** 7 / (Cp ** 7 + 25 ** 7))
    sl = 1 + 0.015 * (Lp - 50) ** 2 / math.sqrt(20 + (Lp - 50) ** 2)
    sc = 1 + 0.045 * Cp
    sh = 1 + 0.015 * Cp * t
    rt = -math.sin(math.radians(2 * d_theta)) * rc
    return math.sqrt((dLp / sl) ** 2 + (dCp / sc) ** 2 + (dHp / sh) ** 2 + rt * (dCp / sc) * (dHp / sh))


def difference(c1, c2, vision):
    return ciede2000(lab(seen(c1, vision)), lab(seen(c2, vision)))


def page_palettes(text):
    """{mode: (panel background, [line colours])} as the page has them: the
    palettes in its script, the panels in its style sheet."""
    found = re.search(r"const PALETTES = \{(.*?)\};", text, re.S)
    if not found:
        raise AssertionError("the page has no `const PALETTES = {...};`")
    palettes = {m.group(1): re.findall(r'"(#[0-9a-fA-F]{6})"', m.group(2))
                for m in re.finditer(r"(light|dark):\s*\[(.*?)\]", found.group(1), re.S)}
    root = re.search(r":root \{(.*?)\}", text, re.S).group(1)
    dark = re.search(r"prefers-color-scheme: dark\)\s*\{\s*:root \{(.*?)\}", text, re.S).group(1)
    panels = {mode: re.search(r"--panel:\s*(#[0-9a-fA-F]{6})", css).group(1)
              for mode, css in (("light", root), ("dark", dark))}
    return {mode: (panels[mode], palettes.get(mode, [])) for mode in ("light", "dark")}


def check_palette(mode, panel, colours):
    """The failures of one palette: pairs too close, colours too near the
    background; and, for the record, each vision's closest pair."""
    failures, closest = [], {}
    if len(colours) < 12 or len(set(c.lower() for c in colours)) != len(colours):
        failures.append(f"{mode}: {len(colours)} colours, {len(set(colours))} different; a chart draws up to 12")
    for vision in VISIONS:
        pairs = [(difference(a, b, vision), a, b) for a, b in itertools.combinations(colours, 2)]
        near = min(pairs)
        closest[vision] = near
        failures += [f"{mode}, {vision}: {a} and {b} are {d:.1f} apart (at least {MIN_APART})"
                     for d, a, b in pairs if d < MIN_APART]
        for c in colours:
            d = difference(c, panel, vision)
            if d < MIN_GROUND:
                failures.append(f"{mode}, {vision}: {c} is {d:.1f} from the panel {panel} (at least {MIN_GROUND})")
    return failures, closest


def self_check():
    """The colour difference against the published test pairs of Sharma,
    Wu and Dalal (2005), and the simulation against a fixed point: a
    wrong formula would pass any palette."""
    pairs = [((50.0, 2.6772, -79.7751), (50.0, 0.0, -82.7485), 2.0425),
             ((50.0, -1.3802, -84.2814), (50.0, 0.0, -82.7485), 1.0000),
             ((50.0, 2.5, 0.0), (73.0, 25.0, -18.0), 27.1492),
             ((50.0, 2.5, 0.0), (50.0, 3.2592, 0.3350), 1.0000),
             ((60.2574, -34.0099, 36.2677), (60.4626, -34.1751, 39.4387), 1.2644),
             ((22.7233, 20.0904, -46.6940), (23.0331, 14.9730, -42.5619), 2.0373),
             ((2.0776, 0.0795, -1.1350), (0.9033, -0.0636, -0.5514), 0.9082)]
    for a, b, expected in pairs:
        got = ciede2000(a, b)
        if abs(got - expected) > 1e-4:
            raise AssertionError(f"CIEDE2000 of {a} and {b} is {got:.4f}, published {expected}")
    # Grey is seen as grey by every reader (each matrix's rows sum to 1).
    for vision in CVD:
        g = seen("#777777", vision)
        if max(g) - min(g) > 1e-3:
            raise AssertionError(f"{vision} turns grey into {g}")
    # The two reds and greens of protanopia's classic confusion come close.
    if difference("#ff0000", "#5a5a00", "protanopia") > difference("#ff0000", "#5a5a00", "typical") / 2:
        raise AssertionError("protanopia's simulation does not bring red near olive")


def main():
    page = sys.argv[1] if len(sys.argv) > 1 else PAGE
    self_check()
    with open(page, encoding="utf-8") as f:
        palettes = page_palettes(f.read())
    failures = []
    for mode, (panel, colours) in palettes.items():
        bad, closest = check_palette(mode, panel, colours)
        failures += bad
        for vision, (d, a, b) in closest.items():
            print(f"{mode:5} {vision:12} closest pair {a} {b}: {d:.1f}")
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
