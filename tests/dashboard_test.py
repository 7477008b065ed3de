"""The dashboard of `sensorhost serve` in a real browser: headless Chromium,
driven over W3C WebDriver by chromedriver, with serve and sensorfeed under
Wine, through a producer's life as a user meets it.

serve starts before any producer: the page waits for one, and says so. A
`sensorfeed demo` publishes: a source's value changes between two samples,
the sources are grouped by kind with a chart line each, names from the
configuration file are shown as text and never run as markup, the page fits
a phone's width and a desktop, and fetches nothing beyond its own host.
Then the producer stops, in two ways: Ctrl+C of the demo with serve the
only host (the block goes with it), and the end of a `sensorfeed set ...
--for N` while a second host keeps the block; both are "ended" at once,
with the values blank and the clock at the last reading. A
feed with as many sensors of other kinds follows: the page shows the new
sources and marks the change on every chart, draws the line of the source
that went up to where it ended, and shades no live reading; a page loaded
afresh draws the same from the history alone. The browser goes offline for
a while: serve is unreachable, and the history fills the spell in without a
band. Last, serve is stopped with Ctrl+C and started again on its port, then
killed and started again: the page keeps its charts, refills them, and shows
each time serve was away as a band of its own.

    dashboard_test.py --wine WINE --arch x86|x64 --bin BIN_DIR [--keep DIR]
(WINEPREFIX from the environment.) With --keep, the logs and a screenshot
after each event go to DIR. Exits 77 (skipped) when Chromium or chromedriver
is not installed.
"""
import argparse
import datetime
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
from live_processes import DEADLINE, WineProcesses, free_port, wait_for, windows_path  # noqa: E402

SKIPPED = 77

# Two feeds of fixed values with as many sources, of other kinds: Temp1
# goes and FAN1 comes. set publishes each kind up to its highest slot given.
FIRST_SET = ("temp0=45.5", "temp1=41", "volt2=-12", "fan0=2400")
SECOND_SET = ("temp0=45.5", "volt2=-12", "fan0=2400", "fan1=2000")
# Long enough to be seen steady (--stale 3 below) before it ends by itself.
FIRST_SET_SECONDS = 15
HOSTILE = "<img src=x onerror=top.x=1>"
ENTITY = 'A&amp;B "q" </span>'
LONG = "A name of thirty-one characters"
# The configuration file beside the module, as Notepad writes it.
CONFIG = "\r\n".join([
    "[TEMPS]",
    "Temp0=CPU package",
    f"Temp1={HOSTILE}",
    f"Temp2={LONG}",
    "[VOLTS]",
    f"VIN0={ENTITY}",
    "[FANS]",
    "MIN_LIMIT=1000",
    "MAX_LIMIT=4000",
    "GRID_DIM=500",
    "FAN0=CPU fan",
    "",
])


def started(procs, p, pattern, what):
    """The match of `pattern` in a program's standard error once it says it;
    fails if the program ends first."""
    def probe():
        found = re.search(pattern, procs.output(p.log_name))
        if not found and p.poll() is not None:
            raise AssertionError(f"{what}: ended with {p.returncode}; it said:\n{procs.output(p.log_name)}")
        return found
    return wait_for(what, probe)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def get_json(url):
    with urllib.request.urlopen(url, timeout=30) as response:
        return json.loads(response.read().decode("utf-8"))


def settings(assignments):
    """What `sensorfeed set` publishes for these assignments: {key: value}
    of the slots given, and the number of sources of each kind."""
    counts, values = {}, {}
    for setting in assignments:
        key, value = setting.split("=")
        slot = key.lstrip("tempvolfan")
        kind, prefix = {"temp": ("temperature", "Temp"), "volt": ("voltage", "VIN"), "fan": ("fan", "FAN")}[key[:-len(slot)]]
        counts[kind] = max(counts.get(kind, 0), int(slot) + 1)
        values[prefix + slot] = value
    return counts, values


# The page's state, read in one go.
READ_PAGE = """
const cards = Array.from(document.querySelectorAll('.source'));
return {
  updates: Number(document.body.dataset.updates),
  state: document.body.dataset.state,
  producer: document.body.dataset.producer,
  changes: Number(document.body.dataset.changes),
  away: Number(document.body.dataset.away),
  stateText: document.getElementById('state').textContent,
  clock: document.getElementById('clock').textContent,
  values: Object.fromEntries(cards.map(c => [c.dataset.index, c.dataset.value])),
  keys: Object.fromEntries(cards.map(c => [c.dataset.key, c.dataset.value])),
  ids: cards.map(c => c.dataset.id),
  idOfKey: Object.fromEntries(cards.map(c => [c.dataset.key, c.dataset.id])),
  counts: Object.fromEntries(Array.from(document.querySelectorAll('section.kind')).map(s =>
    [s.dataset.kind, s.querySelectorAll('.source').length])),
  text: document.body.innerText,
};
"""

# Each chart as drawn: its time axis, the x of every point of each line,
# the shaded spans, the bands of serve's absence, the change marks and the
# labels in the strip above the plot.
READ_CHARTS = """
const xs = d => Array.from((d || '').matchAll(/[ML](-?[0-9.]+) (-?[0-9.]+)/g), m => Number(m[1]));
const span = r => [Number(r.getAttribute('x')), Number(r.getAttribute('x')) + Number(r.getAttribute('width'))];
return Array.from(document.querySelectorAll('section.kind')).map(s => {
  const c = s.querySelector('svg.chart');
  return {
    kind: s.dataset.kind,
    t0: Number(c.dataset.t0), t1: Number(c.dataset.t1), x0: Number(c.dataset.x0), x1: Number(c.dataset.x1),
    lines: Object.fromEntries(Array.from(c.querySelectorAll('path.line')).map(p => [p.dataset.id, xs(p.getAttribute('d'))])),
    down: Array.from(c.querySelectorAll('rect.down')).map(r => span(r).concat([Number(r.dataset.from), Number(r.dataset.to)])),
    bandFroms: Array.from(c.querySelectorAll('text.mark-label')).filter(t => t.dataset.mark !== 'changed').map(t => Number(t.dataset.from)),
    away: Array.from(c.querySelectorAll('rect.away')).map(r => span(r).concat([Number(r.dataset.from), Number(r.dataset.to)])),
    changes: Array.from(c.querySelectorAll('line.changed')).map(l => Number(l.getAttribute('x1'))),
    labels: Array.from(c.querySelectorAll('text.mark-label')).map(t => [t.dataset.mark, t.textContent]),
    legend: s.querySelector('.legend').textContent,
    coordinates: Array.from(c.querySelectorAll('path, line, rect')).map(e => e.getAttribute('d') ||
      ['x1', 'y1', 'x', 'width'].map(a => e.getAttribute(a)).join(' ')).join(' '),
  };
});
"""


def page_when(browser, condition, what):
    """The page's state once `condition` (on `p`, the state) holds."""
    return browser.wait_for(f"const p = (function() {{ {READ_PAGE} }})(); return ({condition}) && p;",
                            timeout=DEADLINE, what=what)


def live_values(browser, index):
    """The page's state once it has applied a sample after `index`; a new
    one is a new sample."""
    return page_when(browser, f"p.updates > {index}", f"data-updates above {index}")


def charts(browser):
    return browser.run(READ_CHARTS)


def x_of(chart, t):
    """Where the chart draws the moment `t` (ms since 1970)."""
    return chart["x0"] + (t - chart["t0"]) / max(1, chart["t1"] - chart["t0"]) * (chart["x1"] - chart["x0"])


def check_no_reading_shaded(shown, what):
    """No point of any line lies inside a span shaded as without readings:
    live readings are never drawn as an outage."""
    for chart in shown:
        for source, xs in chart["lines"].items():
            inside = [x for x in xs for a, b, *_ in chart["down"] if a + 0.75 < x < b - 0.75]
            check(not inside, f"{what}: {chart['kind']} chart: {source} has readings at x {inside[:5]} "
                              f"inside the shaded spans {chart['down']}")
        check(not re.search(r"NaN|Infinity|undefined", chart["coordinates"]),
              f"{what}: a chart coordinate is not a number: {chart['coordinates'][:300]}")


def local_clock(iso):
    """An ISO UTC time as the page shows it in local time."""
    return datetime.datetime.fromisoformat(iso.replace("Z", "+00:00")).astimezone().strftime("%H:%M:%S")


def test_waiting(browser, url):
    """(a) No producer has published since serve started."""
    browser.open(url)
    page = page_when(browser, "p.updates > 0 && p.state === 'waiting'", "the page waiting for a producer")
    check(page["producer"] == "waiting", f"data-producer is the server's word: {page}")
    check(page["stateText"] == "Waiting for a producer", f"the badge says so: {page['stateText']!r}")
    check(page["clock"] == "no reading yet", f"the clock has no reading to tell: {page['clock']!r}")
    check(not page["ids"], f"no cards without sources: {page['ids']}")
    nothing = browser.run("const n = document.getElementById('nothing'); return n && n.textContent;")
    check(nothing and "Waiting for a producer" in nothing, f"the page says what it waits for: {nothing!r}")
    check("publishes none" not in page["text"] and "stopped" not in page["text"].lower(),
          f"nothing says that a producer publishes no sources or stopped: {page['text']!r}")
    print(f"ok: {page['stateText']!r}, {nothing!r}")


def test_live_page(browser, api_url):
    first = page_when(browser, "p.producer === 'up' && Object.values(p.values).some(v => v !== '')",
                      "the demo feed's readings")
    check(first["state"] == "live", f"a live feed shows as live: {first}")
    check(first["clock"].startswith("last sample "), f"while up, the clock tells the last sample: {first['clock']!r}")
    api = get_json(api_url)

    # The sources, grouped by kind as the server lists them.
    sources = api["sources"]
    kinds = browser.run("""return Array.from(document.querySelectorAll('section.kind')).map(s =>
        [s.dataset.kind, Array.from(s.querySelectorAll('.source')).map(c => Number(c.dataset.index))]);""")
    expected = {}
    for s in sources:
        expected.setdefault(s["kind"], []).append(s["index"])
    check([k for k, _ in kinds] == [k for k in ("temperature", "voltage", "fan") if k in expected],
          f"one section per kind, in the table's order: {kinds}")
    check(dict(kinds) == expected, f"each source in its kind's section: {kinds} vs {expected}")
    check(first["ids"] == [s["id"] for s in sources], f"each card carries its source's id: {first['ids']}")
    # The computer's name, which serve gives, heads the page and its title.
    # Wine gives Windows programs this machine's host name.
    check(api.get("computer", "").lower() == socket.gethostname().split(".")[0].lower(),
          f"serve names its computer ({socket.gethostname()}): {api.get('computer')!r}")
    named = browser.run("return [document.title, document.getElementById('computer').textContent];")
    check(named == ["\u2068" + api["computer"] + "\u2069 · hwsensors", api["computer"]],
          f"the computer {api['computer']!r} in the title and header: {named}")

    # A value that changes between two samples.
    before = first
    end = time.monotonic() + DEADLINE
    while True:
        after = live_values(browser, before["updates"])
        changed = [i for i, v in after["values"].items() if v != before["values"].get(i)]
        if changed:
            break
        check(time.monotonic() < end, f"no data-value changed in {DEADLINE} s: {after}")
        before = after
    for i in changed:
        for page in (before, after):
            check(re.fullmatch(r"-?\d+(\.\d+)?(e[-+]?\d+)?", page["values"][i]),
                  f"source {i}: data-value {page['values'][i]!r} is a number")
    shown = browser.run("""return Array.from(document.querySelectorAll('.source')).map(c =>
        [c.dataset.value, c.querySelector('.number').textContent]);""")
    for value, text in shown:
        if value:
            decimals = len(text.partition(".")[2])
            check(abs(float(value) - float(text)) <= 0.5 * 10 ** -decimals * (1 + 1e-9),
                  f"the figure shown {text!r} is the value {value!r}")

    # Names from the configuration file are text: the hostile one runs
    # nothing and makes no element, the entity stays as written.
    names = browser.run("""return Object.fromEntries(Array.from(document.querySelectorAll('.source')).map(c =>
        [c.dataset.key, c.querySelector('.name span').textContent]));""")
    check(names.get("Temp1") == HOSTILE, f"a name with markup is shown as its text: {names.get('Temp1')!r}")
    check(names.get("VIN0") == ENTITY, f"an entity in a name is shown as written: {names.get('VIN0')!r}")
    check(browser.run("return document.querySelectorAll('img').length + (window.x === undefined ? 0 : 1000)") == 0,
          "a name's markup made an element or ran")
    legend = browser.run("return Array.from(document.querySelectorAll('.legend')).map(l => l.textContent).join('|')")
    check(HOSTILE in legend and ENTITY in legend, f"the chart legends show names as text: {legend!r}")

    # A chart per kind with a line for each source, every coordinate a
    # number, nothing shaded under a reading and nothing marked.
    shown = wait_for("a chart line for every source", lambda: (lambda c: all(
        set(c_["lines"]) >= {s["id"] for s in sources if s["kind"] == c_["kind"]} for c_ in c) and c)(charts(browser)))
    check_no_reading_shaded(shown, "the live demo")
    check(all(not c["changes"] and not c["away"] for c in shown), f"nothing to mark yet: {shown}")
    ticks = browser.run("""return Array.from(document.querySelectorAll('svg.chart text')).map(t => t.textContent);""")
    check(any(re.fullmatch(r"\d\d:\d\d(:\d\d)?", t) for t in ticks), f"the time axis has clock labels: {ticks}")

    # Nothing fetched but the page's own routes.
    origins = browser.run("""return performance.getEntriesByType('resource').map(e => e.name)
        .filter(n => !n.startsWith(location.origin + '/api/'));""")
    check(origins == [], f"the page fetched from elsewhere: {origins}")


def test_fits(browser):
    """At a phone's width nothing runs off to the side; at 1920x1080 the
    kinds stand side by side, and the first screen shows every value."""
    for width, height in ((390, 844), (1920, 1080)):
        browser.resize(width, height)
        layout = browser.wait_for(f"""
            if (innerWidth !== {width} || Number(document.body.dataset.drawnWidth) !== {width}) return false;
            const wide = Array.from(document.querySelectorAll('body *')).filter(e => {{
                const r = e.getBoundingClientRect();
                return r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5);
            }}).map(e => e.tagName + ' ' + (e.getAttribute('class') || ''));
            const sections = Array.from(document.querySelectorAll('section.kind'));
            const tops = sections.map(s => s.getBoundingClientRect().top);
            const bottoms = Array.from(document.querySelectorAll('.source')).map(c => c.getBoundingClientRect().bottom);
            // How far each chart stands below its own kind's last card, and
            // where each kind ends.
            const gaps = sections.map(s => s.querySelector('.plot').getBoundingClientRect().top -
                Math.max(...Array.from(s.querySelectorAll('.source')).map(c => c.getBoundingClientRect().bottom)));
            const ends = sections.map(s => s.getBoundingClientRect().bottom);
            const ticks = Array.from(document.querySelectorAll('svg.chart')).map(c => [
                Math.max(...Array.from(c.querySelectorAll('line.tick')).map(l => Number(l.dataset.t))),
                Math.max(...Array.from(c.querySelectorAll('text.tick-label')).map(l => Number(l.dataset.t))),
                Math.min(...Array.from(c.querySelectorAll('text')).map(t => parseFloat(getComputedStyle(t).fontSize)))]);
            return {{ scroll: document.documentElement.scrollWidth, wide, tops, lowest: Math.max(...bottoms), gaps, ends,
                      ticks }};""",
                                  timeout=DEADLINE, what=f"the page at {width}x{height}")
        check(layout["scroll"] <= width and not layout["wide"],
              f"at {width}x{height} the page is {layout['scroll']} px wide; beyond it: {layout['wide'][:10]}")
        check(all(newest == labelled and smallest >= 11 for newest, labelled, smallest in layout["ticks"]),
              f"at {width}x{height} the newest tick is labelled, no text under 11 px: {layout['ticks']}")
        if width >= 1920:
            check(len(set(round(t) for t in layout["tops"])) == 1, f"at {width} the kinds are side by side: {layout}")
            check(layout["lowest"] <= height, f"at {width}x{height} every value is on the first screen: {layout}")
            check(all(g < 30 for g in layout["gaps"]), f"at {width} each chart is right under its cards: {layout['gaps']}")
            check(max(layout["ends"]) - min(layout["ends"]) < 2, f"at {width} the kinds end level: {layout['ends']}")


def test_stopped(browser, api_url, word, changes):
    """The producer has stopped: the page says the server's word at once,
    shows no value, tells the time of the last reading and shades the time
    since; no change of sources is marked for a stop."""
    page = page_when(browser, f"p.producer === '{word}' && Object.values(p.values).every(v => v === '')",
                     f"the producer {word} state, with no values")
    api = get_json(api_url)
    check(api["producer"] == word and not api["up"], f"the server says {word} too: {api['producer']}")
    check(page["state"] == word, f"data-state names the stop: {page['state']!r}")
    check(page["stateText"] == api["state"][0].upper() + api["state"][1:],
          f"the badge is the server's state {api['state']!r}: {page['stateText']!r}")
    check(api["lastReading"], f"a producer that published has a last reading: {api}")
    clock = page_when(browser, f"p.clock === 'last reading {local_clock(api['lastReading'])}'",
                      f"the clock at the last reading {api['lastReading']}")["clock"]
    # Shaded from after the last reading drawn on.
    shown = wait_for("each chart shading the time since the last reading", lambda: (lambda c: all(
        x["down"] and max(a for a, *_ in x["down"]) >= max(p for xs in x["lines"].values() for p in xs) - 0.5
        for x in c) and c)(charts(browser)))
    check_no_reading_shaded(shown, f"producer {word}")
    check(page["changes"] == changes, f"a stop is no change of sources: data-changes {page['changes']}, not {changes}")
    print(f"ok: {page['stateText']!r}, {clock!r}")


def test_fixed_values(browser, assignments, changes):
    """A feed of fixed values with other sources: the page follows the new
    catalogue, says the producer is up with unchanged values, and marks the
    change on every chart."""
    counts, expected = settings(assignments)
    page = page_when(browser, f"""p.producer === 'steady' &&
        JSON.stringify(Object.entries(p.counts).filter(e => e[1] > 0).sort()) ===
        {json.dumps(json.dumps(sorted(counts.items())).replace(" ", ""))}""",
                     f"the page following the new catalogue {counts}, steady")
    for key, value in expected.items():
        check(page["keys"].get(key) == value, f"{key} shows {page['keys'].get(key)!r}, published {value}")
    check(re.search(r"up.*unchanged", page["stateText"], re.I), f"the state says so: {page['stateText']!r}")
    check(page["state"] == "live", f"readings that stand still are still live: {page['state']!r}")
    page = page_when(browser, f"p.changes === {changes}", f"{changes} changes of sources marked")
    shown = charts(browser)
    for chart in shown:
        check(len(chart["changes"]) == changes, f"every chart marks each change: {chart['kind']}: {chart['changes']}")
        check(["changed", "sources changed"] in chart["labels"], f"the mark is labelled: {chart['labels']}")
    check_no_reading_shaded(shown, "a feed of fixed values")
    print(f"ok: {page['stateText']!r}, the new catalogue with its fixed values, {changes} change(s) marked")
    return page


def test_other_kinds(browser, changes, temp1):
    """After a feed with as many sensors of other kinds: FAN1 and no Temp1,
    one mark more, the line of Temp1 up to where it ended, and no live
    reading shaded."""
    counts, expected = settings(SECOND_SET)
    page = page_when(browser, f"p.producer === 'up' || p.producer === 'steady'", "the second feed up")
    page = page_when(browser, f"'FAN1' in p.keys && !('Temp1' in p.keys) && p.changes === {changes}",
                     f"FAN1 shown, Temp1 gone, {changes} changes marked")
    for key, value in expected.items():
        check(page["keys"].get(key) == value, f"{key} shows {page['keys'].get(key)!r}, published {value}")
    check({k: v for k, v in page["counts"].items() if v} == counts, f"the cards of the new sources: {page['counts']}")
    shown = charts(browser)
    check_no_reading_shaded(shown, "after the change of sources")
    temperatures = next(c for c in shown if c["kind"] == "temperature")
    check(temp1 in temperatures["lines"], f"the line of Temp1, which went, stays drawn: {list(temperatures['lines'])}")
    check(max(temperatures["lines"][temp1]) < max(temperatures["changes"]),
          f"Temp1's line ends before the last change: {temperatures['lines'][temp1][-3:]} {temperatures['changes']}")
    check(HOSTILE + " (no longer published)" in temperatures["legend"],
          f"the legend names the source that went: {temperatures['legend']!r}")
    for chart in shown:
        check(len(chart["changes"]) == changes, f"{chart['kind']}: every chart marks each change: {chart['changes']}")
    print(f"ok: FAN1 and no Temp1, {changes} changes marked, Temp1's line kept, no reading shaded")


def test_from_history(browser, url, changes, temp1):
    """A page loaded afresh draws the same from /api/history alone: each
    sample under its own catalogue."""
    browser.open(url)
    page = page_when(browser, f"p.updates > 0 && 'FAN1' in p.keys && p.changes === {changes}",
                     f"the fresh page with {changes} changes marked")
    shown = wait_for("the fresh page's charts with Temp1's line",
                     lambda: (lambda c: any(temp1 in x["lines"] for x in c) and c)(charts(browser)))
    check_no_reading_shaded(shown, "from the history")
    check(all(len(c["changes"]) == changes for c in shown), f"each chart marks the changes: {shown}")
    check(page["away"] == 0, f"a page that saw one run of serve has no band of its absence: {page['away']}")
    print(f"ok: from the history: {changes} changes, Temp1's line, no reading shaded")


def test_offline_spell(browser, api_url):
    """The browser is offline for a while; serve runs on. The page says the
    server is unreachable, then fills the spell in from the history of the
    same run: lines through it, and no band."""
    browser.cdp("Network.enable", {})
    conditions = {"latency": 0, "downloadThroughput": -1, "uploadThroughput": -1}
    browser.cdp("Network.emulateNetworkConditions", dict(conditions, offline=True))
    try:
        page = page_when(browser, "p.state === 'unreachable'", "the page losing its server")
        check(page["stateText"].startswith("Server unreachable since "), f"the badge says so: {page['stateText']!r}")
        spell_from = browser.run("return Date.now()")
        # Some seconds of samples that the page does not see.
        updates = get_json(api_url)["updates"]
        wait_for("serve sampling on", lambda: get_json(api_url)["updates"] >= updates + 16)
        spell_to = browser.run("return Date.now()")
    finally:
        browser.cdp("Network.emulateNetworkConditions", dict(conditions, offline=False))
    page = page_when(browser, "p.state === 'live'", "the page back with its server")

    def filled():
        shown = charts(browser)
        fan = next(c for c in shown if c["kind"] == "fan")
        a, b = x_of(fan, spell_from + 500), x_of(fan, spell_to - 500)
        inside = [x for xs in fan["lines"].values() for x in xs if a <= x <= b]
        return inside and (shown, inside)
    shown, inside = wait_for("the offline spell filled in from the history", filled)
    check(all(not c["away"] for c in shown), f"the same run of serve leaves no band: {[c['away'] for c in shown]}")
    check_no_reading_shaded(shown, "after the offline spell")
    check(page["away"] == 0, f"data-away stays 0: {page['away']}")
    print(f"ok: unreachable while offline, then {len(inside)} points of the spell from the history, no band")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--arch", required=True, choices=("x86", "x64"))
    parser.add_argument("--bin", required=True)
    parser.add_argument("--keep", help="a folder to keep the logs and a screenshot after each event in")
    o = parser.parse_args()

    missing = webdriver.missing_tools()
    if missing:
        print(f"SKIP: not installed: {', '.join(missing)} (Debian's chromium and chromium-driver; "
              "./run test installs them)")
        return SKIPPED

    work = tempfile.mkdtemp(prefix="dashboard-test-")
    procs = WineProcesses(work, o.wine, o.arch)
    sensorfeed, sensorhost = os.path.join(o.bin, "sensorfeed.exe"), os.path.join(o.bin, "sensorhost.exe")
    module = windows_path(os.path.join(work, "hwsensors.dll"))
    ok = False
    try:
        shutil.copy(os.path.join(o.bin, "hwsensors.dll"), work)
        with open(os.path.join(work, "hwsensors.cfg"), "w", newline="") as f:
            f.write(CONFIG)
        # A port of its own, for serve to be started again on.
        port = free_port()
        runs = []

        def start_serve():
            runs.append(procs.start(f"serve{len(runs)}", sensorhost, "serve", "--listen", f"127.0.0.1:{port}",
                                    "--module", module, "--wait", "--interval", "250", "--stale", "3"))
            started(procs, runs[-1], r"sensorhost: serving http://127\.0\.0\.1:[0-9]+/", "serve's start line")
            return runs[-1]

        serve = start_serve()
        url = f"http://127.0.0.1:{port}/"
        api_url = url + "api/sources"
        print(f"serving {url}")

        with webdriver.Browser(1280, 800, log_dir=work) as browser:
            def shot(name):
                if o.keep:
                    browser.save_screenshot(os.path.join(o.keep, f"dashboard-{name}.png"))

            test_waiting(browser, url)
            shot("1-waiting")

            feed = procs.start("feed", sensorfeed, "demo", "--interval", "200")
            started(procs, feed, r"sensorfeed: publishing", "the demo feed")
            test_live_page(browser, api_url)
            print("ok: live values, kinds, names as text, charts, own host only")
            test_fits(browser)
            print("ok: fits 390x844 and 1920x1080")
            shot("2-live")

            # Ctrl+C of the feed with serve the only host: the block goes,
            # and the feed has ended all the same.
            code = procs.interrupt(feed)
            check(code == 0, f"the feed ended with {code}:\n{procs.output('feed')}")
            test_stopped(browser, api_url, "ended", 0)
            shot("3-ended")

            # Fixed values with other sensors, which end by themselves while
            # a second host holds the block: the producer ended.
            fixed = procs.start("fixed", sensorfeed, "set", *FIRST_SET, "--for", str(FIRST_SET_SECONDS))
            started(procs, fixed, r"sensorfeed: publishing", "the first fixed feed")
            holder = procs.start("holder", sensorhost, "record", "--module", module, "--interval", "5000",
                                 "--out", windows_path(os.path.join(work, "held.csv")))
            started(procs, holder, r"sensorhost: recording", "the second host")
            temp1 = test_fixed_values(browser, FIRST_SET, 1)["idOfKey"]["Temp1"]
            shot("4-steady")
            check(fixed.poll() is None, f"the first fixed feed ended before the page was checked; "
                                        f"FIRST_SET_SECONDS is too short for this machine")
            test_stopped(browser, api_url, "ended", 1)
            check(fixed.wait(timeout=DEADLINE) == 0, f"the first fixed feed failed:\n{procs.output('fixed')}")
            shot("5-ended")

            # As many sensors, of other kinds.
            other = procs.start("other", sensorfeed, "set", *SECOND_SET)
            started(procs, other, r"sensorfeed: publishing", "the second fixed feed")
            test_other_kinds(browser, 2, temp1)
            shot("6-other-kinds")
            test_from_history(browser, url, 2, temp1)
            shot("7-from-history")

            test_offline_spell(browser, api_url)
            shot("8-offline-spell")

            # serve stopped, then killed, and each time started again.
            for away, (how, stop) in enumerate((("Ctrl+C", procs.interrupt), ("kill -9", procs.kill)), 1):
                before = charts(browser)
                code = stop(serve)
                if how == "Ctrl+C":
                    check(code == 0, f"serve ended with {code}:\n{procs.output(serve.log_name)}")
                page = page_when(browser, "p.state === 'unreachable'", f"the server unreachable after {how}")
                check("unreachable" in page["stateText"].lower(), f"the state says so: {page['stateText']!r}")
                print(f"ok: {how}: {page['stateText']!r}")
                shot(f"{8 + away}-unreachable")
                serve = start_serve()
                page = page_when(browser, f"p.state === 'live' && p.away === {away}",
                                 f"the page back with serve's {away + 1}. run, {away} band(s) of its absence")
                shown = charts(browser)
                for chart in shown:
                    check(len(chart["away"]) == away, f"{chart['kind']}: {away} band(s): {chart['away']}")
                    band = chart["away"][-1]
                    check(band[2] < band[3], f"a band runs forward in time: {band}")
                    earlier = [x for xs in chart["lines"].values() for x in xs if x < band[0]]
                    check(earlier, f"{chart['kind']}: the charts kept the points before the restart: {chart['lines']}")
                    check(len(chart["changes"]) == 2, f"a restart is no change of sources: {chart['changes']}")
                    check(set(chart["lines"]) >= set(before[[c["kind"] for c in before].index(chart["kind"])]["lines"]),
                          f"{chart['kind']}: every line drawn before is drawn after: {list(chart['lines'])}")
                labelled = [c["kind"] for c in shown if ["away", "sensorhost not running"] in c["labels"]
                            or ["away", "no server"] in c["labels"]]
                check(labelled == [c["kind"] for c in shown], f"the band is labelled on every chart: {[c['labels'] for c in shown]}")
                for chart in shown:
                    check(sorted(b[2] for b in chart["away"] + chart["down"]) == sorted(chart["bandFroms"]),
                          f"{chart['kind']}: every grey band labelled: {chart['away']} {chart['down']} {chart['bandFroms']}")
                check_no_reading_shaded(shown, f"after {how} and a restart")
                print(f"ok: after {how} and a restart: the charts kept, {away} band(s), labelled on {labelled}")
                shot(f"{8 + away}-restarted")
            if o.keep:
                browser.save_screenshot(os.path.join(o.keep, "dashboard.png"))
        ok = True
        print("PASS")
        return 0
    finally:
        procs.stop_all()
        logs = [n for n in sorted(os.listdir(work)) if n.endswith(".err")] + ["chromedriver.log"]
        for name in logs if not ok else ():
            path = os.path.join(work, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    print(f"--- {name}:\n" + f.read().decode("utf-8", "replace")[-4000:])
        if o.keep:
            for name in logs:
                if os.path.exists(os.path.join(work, name)):
                    shutil.copy(os.path.join(work, name), o.keep)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as e:
        print(f"FAIL: {e}")
        sys.exit(1)
