"""The dashboard's views over a known history: the page from the tree, in
headless Chromium over WebDriver (as dashboard_test.py), served with serve's
own Content-Security-Policy by a small server of the test's on 127.0.0.1
that answers /api/sources and /api/history with half an hour of samples made
up here, so that every figure the page shows can be checked to the digit.

The known history: a sample a second, twelve temperatures (names with
markup, a script, quotes, right-to-left text and a very long one among
them), three voltages (+3.3 V and Battery close together) and a fan, and
half a minute without readings inside the last five minutes; the computer's
name is hostile too. Checked: min / avg / max on each card for all of the
history and for 5 minutes; the windows (the buttons, the charts' span, the
address); the readout under a mouse and under a tap (the sample's time,
every shown line's value, the nearest line named); hiding a line from its
legend (gone from the chart, the scale and the readout; in the address); a
link that restores window and hidden lines; names as text only in the
legend, readout, header and title; twelve colours apart in light and dark;
at a phone's 390x844 ticks of at least 11 px with the newest labelled and
every grey band labelled; at 1920x1080 every chart right under its own
cards, the kinds ending level.

    dashboard_view_test.py [--page INDEX_HTML] [--keep DIR]
Exits 77 (skipped) when Chromium or chromedriver is not installed.
"""
import argparse
import datetime
import decimal
import http.server
import json
import math
import os
import re
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import webdriver  # noqa: E402
from dashboard_colours_test import page_palettes  # noqa: E402
from dashboard_test import SKIPPED, check  # noqa: E402

ROOT = os.path.join(HERE, "..")
PAGE = os.path.join(ROOT, "tools", "sensorhost", "serve", "dashboard", "index.html")

STEP_MS = 1000
COUNT = 1800                               # half an hour
OUTAGE = range(COUNT - 130, COUNT - 100)   # 30 s without readings, within the last 5 min
COMPUTER = 'حاسوب <img src=x onerror=top.c=1> "Ops" & Co'
HOSTILE = {
    1: "<img src=x onerror=top.x=1>",
    2: "<script>top.y=1</script>",
    3: "He said \"hi\" & 'bye' &amp;",
    4: "מעבד ראשי",
    5: "A very long sensor name that goes on " * 4 + "and ends",
}
TEMPS = [HOSTILE.get(k, "CPU package" if k == 0 else f"Core {k - 6}") for k in range(12)]
VOLTS = ["+3.3 V", "Battery", "+12 V"]
FANS = ["CPU fan"]


def sources():
    out = []
    for kind, unit, names, limits in (("temperature", "°C", TEMPS, (-50, 90, 10)),
                                      ("voltage", "V", VOLTS, (-15, 15, 2.5)),
                                      ("fan", "RPM", FANS, (1500, 4500, 100))):
        prefix = {"temperature": "Temp", "voltage": "VIN", "fan": "FAN"}[kind]
        for slot, name in enumerate(names):
            out.append({"index": len(out), "name": name, "unit": unit, "kind": kind, "slot": slot,
                        "key": f"{prefix}{slot}", "id": f"{kind}/{slot}/{name}",
                        "minLimit": limits[0], "maxLimit": limits[1], "gridDim": limits[2]})
    return out


SOURCES = sources()


def value(source, i):
    """Sample i's reading of a source: smooth, different for each, with
    two decimals."""
    k = source["index"]
    if source["kind"] == "temperature":
        v = 30 + 3 * k + 5 * math.sin(i / 37 + k)
    elif source["kind"] == "voltage":
        v = (3.3, 3.04, 12.1)[source["slot"]] + 0.02 * math.sin(i / 11 + k)
    else:
        v = 1800 + 300 * math.sin(i / 53)
    return round(v, 2)


class History:
    def __init__(self):
        # A second after a round five minutes: the newest tick of every
        # window stands at the charts' right edge, where its label must move
        # inward to be shown.
        self.last = (int(time.time()) - 2) * 1000 // 300000 * 300000 + 1000
        self.times = [self.last - (COUNT - 1 - i) * STEP_MS for i in range(COUNT)]
        self.values = [[None if i in OUTAGE else value(s, i) for s in SOURCES] for i in range(COUNT)]
        self.started = iso(self.times[0] - 5000)

    def index(self, t):
        return self.times.index(t)

    def stats(self, source, since):
        """min, mean, max of the readings of a source from `since` (ms) on."""
        got = [row[source["index"]] for t, row in zip(self.times, self.values)
               if t >= since and row[source["index"]] is not None]
        return min(got), sum(got) / len(got), max(got)


def iso(ms):
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def local_clock(ms):
    """A moment as the page writes it: local time, with the date when it is
    not today's (a run near midnight)."""
    moment = datetime.datetime.fromtimestamp(ms / 1000)
    return moment.strftime("%H:%M:%S" if moment.date() == datetime.date.today() else "%Y-%m-%d %H:%M:%S")


def page_policy():
    """serve's Content-Security-Policy for the page, as serve.cpp has it."""
    with open(os.path.join(ROOT, "tools", "sensorhost", "serve", "serve.cpp"), encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"PagePolicy\[\] =\s*((?:\"[^\"]*\"\s*)+);", text)
    return "".join(re.findall(r"\"([^\"]*)\"", found.group(1)))


def make_server(history, page_bytes):
    policy = page_policy()
    catalogue = [{k: v for k, v in s.items()} for s in SOURCES]

    def sources_json():
        last = history.values[-1]
        return {"time": iso(history.last), "stale": False,
                "sources": [dict(s, value=last[s["index"]], alarm=False) for s in catalogue],
                "up": True, "producer": "up", "state": "producer up", "unchangedSeconds": 0,
                "lastReading": iso(history.last), "marked": True, "updates": COUNT,
                "intervalMs": STEP_MS, "historyMinutes": 60, "started": history.started,
                "version": "test", "arch": "x86", "computer": COMPUTER}

    def history_json():
        return {"time": iso(history.last), "stepMs": STEP_MS, "sources": catalogue, "catalogues": [catalogue],
                "samples": [{"time": iso(t), "up": row[0] is not None, "catalogue": 0,
                             "producer": "up" if row[0] is not None else "gone", "values": row}
                            for t, row in zip(history.times, history.values)]}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path == "/":
                body, kind, extra = page_bytes, "text/html; charset=utf-8", {"Content-Security-Policy": policy}
            elif path == "/api/sources":
                body, kind, extra = json.dumps(sources_json()).encode(), "application/json", {}
            elif path == "/api/history":
                body, kind, extra = json.dumps(history_json()).encode(), "application/json", {}
            else:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for k, v in extra.items():
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    return server


READ = """
const charts = {};
for (const s of document.querySelectorAll('section.kind')) {
  const c = s.querySelector('svg.chart'), r = c.getBoundingClientRect(), box = s.querySelector('.readout');
  charts[s.dataset.kind] = {
    left: r.left, top: r.top,
    t0: Number(c.dataset.t0), t1: Number(c.dataset.t1), x0: Number(c.dataset.x0), x1: Number(c.dataset.x1),
    y0: Number(c.dataset.y0), y1: Number(c.dataset.y1), lo: Number(c.dataset.lo), hi: Number(c.dataset.hi),
    lines: Object.fromEntries(Array.from(c.querySelectorAll('path.line')).map(p => [p.dataset.id, p.getAttribute('stroke')])),
    legend: Array.from(s.querySelectorAll('.legend button.entry')).map(b =>
      [b.dataset.id, b.getAttribute('aria-pressed'), b.querySelector('bdi').textContent]),
    readout: box.hidden ? null : {
      t: box.dataset.t, nearest: box.dataset.nearest, when: box.querySelector('.when').textContent,
      named: (box.querySelector('.nearest-name') || {}).textContent || '',
      rows: Array.from(box.querySelectorAll('.row')).map(row => [row.dataset.id, row.dataset.value,
        row.querySelector('.label').textContent, row.querySelector('.value').textContent]),
    },
  };
}
const cards = Object.fromEntries(Array.from(document.querySelectorAll('.source')).map(c =>
  [c.dataset.id, { min: c.dataset.min, avg: c.dataset.avg, max: c.dataset.max,
                   shown: Array.from(c.querySelectorAll('.stats b')).map(b => b.textContent) }]));
return { charts, cards, window: document.body.dataset.window, hash: location.hash, title: document.title,
         heading: document.getElementById('computer').textContent,
         pressed: Array.from(document.querySelectorAll('#window button')).filter(b => b.getAttribute('aria-pressed') === 'true')
           .map(b => b.dataset.window),
         ran: (window.x || 0) + (window.y || 0) + (window.c || 0) + document.querySelectorAll('img, main script, header script').length };
"""


def read(browser):
    return browser.run(READ)


def decimals(source):
    return {"temperature": 1, "voltage": 2, "fan": 0}[source["kind"]]


def shown_text(v, source):
    """A reading as the page writes it: JavaScript's toFixed, which rounds
    the exact binary value half up (the readings here are all positive)."""
    d = 0 if abs(v) >= 1000 else decimals(source)
    return str(decimal.Decimal(v).quantize(decimal.Decimal(1).scaleb(-d), rounding=decimal.ROUND_HALF_UP))


def ready(browser, url, what):
    browser.open("about:blank")
    browser.open(url)
    return browser.wait_for(f"const p = (function() {{ {READ} }})(); "
                            "return p.charts.temperature && Object.keys(p.charts.temperature.lines).length > 0 && "
                            f"Number(document.body.dataset.samples) === {COUNT} && p;", what=what)


def check_stats(page, history, since, what):
    for s in SOURCES:
        lo, mean, hi = history.stats(s, since)
        card = page["cards"][s["id"]]
        got = [float(card["min"]), float(card["avg"]), float(card["max"])]
        check(all(abs(a - b) <= 1e-9 * max(1, abs(b)) for a, b in zip(got, (lo, mean, hi))),
              f"{what}: {s['name']!r}: min/avg/max {got}, the history gives {(lo, mean, hi)}")
        check(card["shown"] == [shown_text(v, s) for v in (lo, mean, hi)],
              f"{what}: {s['name']!r}: the card shows {card['shown']}")


def hover(browser, history, kind, at_index, line_id, pointer="mouse", hidden=()):
    """Points at sample `at_index` of a chart, on the height of `line_id`'s
    reading there, and checks the readout against the history."""
    browser.run(f"document.querySelector('section[data-kind={kind}] svg.chart').scrollIntoView({{block: 'center'}})")
    chart = read(browser)["charts"][kind]
    t = history.times[at_index]
    x = chart["left"] + chart["x0"] + (t - chart["t0"]) / (chart["t1"] - chart["t0"]) * (chart["x1"] - chart["x0"])
    source = next(s for s in SOURCES if s["id"] == line_id)
    v = history.values[at_index][source["index"]]
    y = chart["top"] + chart["y0"] + (chart["hi"] - v) / (chart["hi"] - chart["lo"]) * (chart["y1"] - chart["y0"])
    cx, cy = round(x), round(y)
    browser.point(cx, cy, kind=pointer, tap=pointer == "touch")
    page = browser.wait_for(f"const p = (function() {{ {READ} }})(); return p.charts.{kind}.readout && p;",
                            what=f"a readout on the {kind} chart")
    box = page["charts"][kind]["readout"]
    # The sample nearest the time under the pointer's pixel, as the page
    # should find it, and the line nearest the pointer's height.
    t_at = chart["t0"] + (cx - chart["left"] - chart["x0"]) / (chart["x1"] - chart["x0"]) * (chart["t1"] - chart["t0"])
    i = min(range(COUNT), key=lambda k: abs(history.times[k] - t_at))
    check(box["t"] == str(history.times[i]), f"the readout is of sample {i} ({history.times[i]}): {box}")
    check(box["when"] == local_clock(history.times[i]), f"its time is the sample's, in local time: {box['when']!r}")
    shown = [s for s in SOURCES if s["kind"] == kind and s["id"] not in hidden]
    check([r[0] for r in box["rows"]] == [s["id"] for s in shown], f"a row for every line shown: {box['rows']}")
    for row, s in zip(box["rows"], shown):
        expected = history.values[i][s["index"]]
        check(float(row[1]) == expected, f"{s['name']!r} at sample {i}: {row[1]}, the history has {expected}")
        check(row[2] == s["name"] and row[3] == shown_text(expected, s) + s["unit"],
              f"the row names its line as text and gives its value: {row}")
    y_of = lambda value: chart["top"] + chart["y0"] + (chart["hi"] - value) / (chart["hi"] - chart["lo"]) * (chart["y1"] - chart["y0"])
    nearest = min(shown, key=lambda s: abs(y_of(history.values[i][s["index"]]) - cy))
    check(box["nearest"] == nearest["id"], f"the nearest line is {nearest['name']!r}: {box['nearest']!r}")
    check(box["named"] == "nearest: " + nearest["name"], f"and is named: {box['named']!r}")
    return page, i


def test_views(browser, url, history, keep):
    page = ready(browser, url, "the page with the known history")
    check(page["ran"] == 0, f"a name's markup made an element or ran: {page['ran']}")
    check(page["title"] == "\u2068" + COMPUTER + "\u2069 · hwsensors", f"the computer in the title: {page['title']!r}")
    check(page["heading"] == COMPUTER, f"and in the header, as text: {page['heading']!r}")
    check(page["window"] == "all" and page["pressed"] == ["all"], f"all of the history at first: {page['window']}")
    check_stats(page, history, history.times[0], "all of the history")
    temps = page["charts"]["temperature"]
    check([name for _, _, name in temps["legend"]] == TEMPS, f"the legend's names, as text: {temps['legend']}")
    colours = list(temps["lines"].values())
    check(len(colours) == 12 and len(set(colours)) == 12, f"twelve lines, twelve colours: {colours}")
    with open(PAGE, encoding="utf-8") as f:
        palettes = page_palettes(f.read())
    check(set(colours) == set(palettes["light"][1]), f"the light palette: {colours}")
    volts = page["charts"]["voltage"]["lines"]
    check(volts[SOURCES[12]["id"]] != volts[SOURCES[13]["id"]], f"+3.3 V and Battery apart: {volts}")
    print(f"ok: names as text in title, header and legend; min/avg/max of all {COUNT} samples; 12 colours")

    # The 5-minute window from its button.
    browser.click('#window button[data-window="5m"]')
    page = browser.wait_for(f"const p = (function() {{ {READ} }})(); return p.window === '5m' && p;", what="5 min")
    check(page["pressed"] == ["5m"] and "window=5m" in page["hash"], f"pressed, and in the address: {page['hash']}")
    for kind, chart in page["charts"].items():
        check(chart["t1"] == history.last and chart["t1"] - chart["t0"] == 300000,
              f"{kind}: the chart spans the last 5 minutes: {chart['t0']}..{chart['t1']}")
    check_stats(page, history, history.last - 300000, "the last 5 minutes")
    print("ok: the 5-minute window: its span, its address, its min/avg/max")
    if keep:
        browser.save_screenshot(os.path.join(keep, "view-5min.png"))

    # A mouse over the temperatures, on the height of Core 3; then a line
    # hidden, which the readout and chart leave out.
    core3 = SOURCES[9]["id"]
    page, i = hover(browser, history, "temperature", COUNT - 200, core3)
    print(f"ok: the readout at sample {i}: its time, every line's value, the nearest line named")
    if keep:
        browser.save_screenshot(os.path.join(keep, "view-hover.png"))
    browser.click(f'section[data-kind="temperature"] .legend button.entry[data-id="{core3}"]')
    page = browser.wait_for(f"const p = (function() {{ {READ} }})(); "
                            f"return !({json.dumps(core3)} in p.charts.temperature.lines) && p;", what="Core 3 hidden")
    query = urllib.parse.parse_qs(page["hash"][1:])
    check(query.get("hide") == [core3] and query.get("window") == ["5m"], f"the address holds the view: {page['hash']}")
    check(dict((i_, p) for i_, p, _ in page["charts"]["temperature"]["legend"])[core3] == "false",
          "the legend entry shows the line hidden")
    check(page["cards"][core3]["min"] != "", "the card of a hidden line keeps its figures")
    hover(browser, history, "temperature", COUNT - 250, SOURCES[8]["id"], hidden=(core3,))
    # Hiding the two outer voltages lets the scale close in on the third.
    before = read(browser)["charts"]["voltage"]
    browser.click(f'section[data-kind="voltage"] .legend button.entry[data-id="{SOURCES[14]["id"]}"]')
    after = browser.wait_for(f"const p = (function() {{ {READ} }})(); "
                             f"return Object.keys(p.charts.voltage.lines).length === 2 && p.charts.voltage;",
                             what="+12 V hidden")
    check(after["hi"] < before["hi"] and after["hi"] < 12, f"the scale leaves the hidden line: {before['hi']} -> {after['hi']}")
    print("ok: hidden lines: gone from chart, scale and readout; the cards keep their figures")

    # The link opens the same view: window and hidden lines.
    link = browser.run("return location.href")
    page = ready(browser, link, "the page opened from its link")
    check(page["window"] == "5m" and page["pressed"] == ["5m"], f"the link's window: {page['window']}")
    check(core3 not in page["charts"]["temperature"]["lines"] and len(page["charts"]["voltage"]["lines"]) == 2,
          f"the link's hidden lines: {list(page['charts']['temperature']['lines'])}")
    check_stats(page, history, history.last - 300000, "the link's 5 minutes")
    # A link written by hand, with a hostile name's id in it.
    hostile_id = SOURCES[2]["id"]
    page = ready(browser, url + "#" + urllib.parse.urlencode([("window", "15m"), ("hide", hostile_id)]), "a written link")
    check(page["window"] == "15m" and hostile_id not in page["charts"]["temperature"]["lines"]
          and core3 in page["charts"]["temperature"]["lines"], f"15 minutes, the script-named line hidden: {page['hash']}")
    check_stats(page, history, history.last - 900000, "15 minutes")
    check(page["ran"] == 0, "an id in the address ran nothing")
    # Its readout names the hostile lines as text.
    page, _ = hover(browser, history, "temperature", COUNT - 600, SOURCES[1]["id"], hidden=(hostile_id,))
    check(page["ran"] == 0, "the readout's names ran nothing")
    print("ok: a link restores window and hidden lines; hostile names in the readout as text")

    # Dark: the other palette, as distinct.
    browser.cdp("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    page = browser.wait_for(f"const p = (function() {{ {READ} }})(); return matchMedia('(prefers-color-scheme: dark)').matches"
                            f" && new Set(Object.values(p.charts.temperature.lines)).size === 11 && "
                            f"Object.values(p.charts.temperature.lines).every(c => {json.dumps(palettes['dark'][1])}.includes(c)) && p",
                            what="the dark palette")
    browser.cdp("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": "light"}]})
    print("ok: dark mode draws the dark palette")


PHONE = """
const out = [];
for (const s of document.querySelectorAll('section.kind')) {
  const c = s.querySelector('svg.chart'), width = c.viewBox.baseVal.width;
  const texts = Array.from(c.querySelectorAll('text'));
  const ticks = Array.from(c.querySelectorAll('line.tick')).map(l => Number(l.dataset.t));
  const labels = Array.from(c.querySelectorAll('text.tick-label')).map(t => {
    const b = t.getBBox(); return { t: Number(t.dataset.t), left: b.x, right: b.x + b.width, text: t.textContent };
  });
  const bands = Array.from(c.querySelectorAll('rect.down, rect.away')).map(r => [r.getAttribute('class'), r.dataset.from]);
  const bandLabels = Array.from(c.querySelectorAll('text.mark-label')).filter(t => t.dataset.mark !== 'changed')
    .map(t => [t.dataset.mark, t.dataset.from, t.textContent]);
  out.push({ kind: s.dataset.kind, width, smallest: Math.min(...texts.map(t => parseFloat(getComputedStyle(t).fontSize))),
             ticks, labels, bands, bandLabels });
}
return out;
"""


def test_phone(browser, url, history, keep):
    browser.resize(390, 844)
    for window in ("all", "5m"):
        ready(browser, url + ("#window=5m" if window == "5m" else ""), f"the phone page, {window}")
        for chart in browser.run(PHONE):
            what = f"390x844, {window}, {chart['kind']}"
            check(chart["smallest"] >= 11, f"{what}: text of {chart['smallest']} px")
            check(chart["labels"] and max(chart["ticks"]) == max(label["t"] for label in chart["labels"]),
                  f"{what}: the newest tick labelled: ticks {chart['ticks']}, labels {chart['labels']}")
            spans = sorted((label["left"], label["right"]) for label in chart["labels"])
            check(all(a[1] <= b[0] for a, b in zip(spans, spans[1:])) and spans[0][0] >= 0
                  and spans[-1][1] <= chart["width"], f"{what}: tick labels apart and on the chart: {spans}")
            check(chart["bands"] and sorted(b[1] for b in chart["bands"]) == sorted(b[1] for b in chart["bandLabels"]),
                  f"{what}: each grey band labelled: {chart['bands']} / {chart['bandLabels']}")
        if keep:
            browser.save_screenshot(os.path.join(keep, f"view-phone-{window}.png"))
    hover(browser, history, "voltage", COUNT - 60, SOURCES[13]["id"], pointer="touch")
    print("ok: 390x844: text of 11 px or more, the newest tick labelled, every band labelled, a tap's readout")


WIDE = """
return Array.from(document.querySelectorAll('section.kind')).map(s => {
  const cards = Array.from(s.querySelectorAll('.source')).map(c => c.getBoundingClientRect().bottom);
  const plot = s.querySelector('.plot').getBoundingClientRect();
  const r = s.getBoundingClientRect();
  return { kind: s.dataset.kind, top: r.top, bottom: r.bottom, left: r.left, right: r.right,
           gap: plot.top - Math.max(...cards), plotLeft: plot.left, plotRight: plot.right };
});
"""


def test_wide(browser, url, keep):
    browser.resize(1920, 1080)
    ready(browser, url, "the page at 1920x1080")
    kinds = browser.wait_for(f"const k = (function() {{ {WIDE} }})(); return k.every(s => s.gap < 30) && k;",
                             what="the charts under their cards", timeout=20)
    check(len(set(round(k["top"]) for k in kinds)) == 1, f"the kinds side by side: {kinds}")
    check(max(k["bottom"] for k in kinds) - min(k["bottom"] for k in kinds) <= 3, f"ending level: {kinds}")
    for k in kinds:
        check(k["left"] <= k["plotLeft"] and k["plotRight"] <= k["right"], f"each chart within its kind: {k}")
    print(f"ok: 1920x1080: each chart {max(k['gap'] for k in kinds):.0f} px or less under its cards, the kinds level")
    if keep:
        browser.save_screenshot(os.path.join(keep, "view-1920.png"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", default=PAGE)
    parser.add_argument("--keep", help="a folder for screenshots of the views")
    o = parser.parse_args()
    missing = webdriver.missing_tools()
    if missing:
        print(f"SKIP: not installed: {', '.join(missing)}")
        return SKIPPED
    with open(o.page, "rb") as f:
        page_bytes = f.read()
    history = History()
    server = make_server(history, page_bytes)
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    try:
        with webdriver.Browser(1280, 800) as browser:
            test_views(browser, url, history, o.keep)
            test_phone(browser, url, history, o.keep)
            test_wide(browser, url, o.keep)
    finally:
        server.shutdown()
        server.server_close()
    print("PASS")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as e:
        print(f"FAIL: {e}")
        sys.exit(1)
