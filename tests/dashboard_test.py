"""The dashboard of `sensorhost serve` in a real browser: headless Chromium,
driven over W3C WebDriver by chromedriver, on a live `sensorfeed demo`
served under Wine.

It sees a source's value change between two samples, the sources grouped by
kind with a chart line each, names from the configuration file shown as text
and never run as markup, the page fitting a phone's width and a desktop, no
request beyond its own host, then "producer stopped" once the feed ends and
"running, values unchanged" for a feed of fixed values with other
sensors, and "server unreachable" once the server ends.

    dashboard_test.py --wine WINE --arch x86|x64 --bin BIN_DIR
(WINEPREFIX from the environment.) Exits 77 (skipped) when Chromium or
chromedriver is not installed.
"""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
from live_processes import DEADLINE, WineProcesses, wait_for, windows_path  # noqa: E402

SKIPPED = 77

# sensorfeed set's fixed values, as data-value should show them.
FIXED = ("temp0=45.5", "volt2=-12", "fan1=2400")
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


# The page's state, read in one go.
READ_PAGE = """
const cards = Array.from(document.querySelectorAll('.source'));
return {
  updates: Number(document.body.dataset.updates),
  state: document.body.dataset.state,
  producer: document.body.dataset.producer,
  stateText: document.getElementById('state').textContent,
  values: Object.fromEntries(cards.map(c => [c.dataset.index, c.dataset.value])),
};
"""


def live_values(browser, index):
    """The sources' data-value once the page has applied a sample after
    `index`; a new one is a new sample."""
    page = browser.wait_for(f"const p = (function() {{ {READ_PAGE} }})(); return p.updates > {index} && p;",
                            timeout=DEADLINE, what=f"data-updates above {index}")
    return page


def test_live_page(browser, url, api):
    browser.open(url)
    first = live_values(browser, 0)
    check(first["state"] == "live" and first["producer"] == "up", f"a live feed shows as running: {first}")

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

    # A chart per kind with a line per source, every coordinate a number.
    charts = browser.wait_for("""
        const sections = Array.from(document.querySelectorAll('section.kind'));
        const ok = sections.every(s => s.querySelectorAll('svg.chart path.line').length ===
                                       s.querySelectorAll('.source').length);
        return ok && sections.map(s => Array.from(s.querySelectorAll('svg.chart path.line, svg.chart line, svg.chart rect'))
            .map(e => e.getAttribute('d') || [e.getAttribute('x1'), e.getAttribute('y1'), e.getAttribute('x'),
                                               e.getAttribute('width')].join(' ')).join(' '));""",
                             timeout=DEADLINE, what="a chart line for every source")
    for text in charts:
        check(not re.search(r"NaN|Infinity|undefined", text), f"a chart coordinate is not a number: {text[:300]}")
    ticks = browser.run("""return Array.from(document.querySelectorAll('svg.chart text')).map(t => t.textContent);""")
    check(any(re.fullmatch(r"\d\d:\d\d(:\d\d)?", t) for t in ticks), f"the time axis has clock labels: {ticks}")

    # Nothing fetched but the page's own routes.
    origins = browser.run("""return performance.getEntriesByType('resource').map(e => e.name)
        .filter(n => !n.startsWith(location.origin + '/api/'));""")
    check(origins == [], f"the page fetched from elsewhere: {origins}")


def page_when(browser, condition, what):
    """The page's state once `condition` (on `p`, the state) holds."""
    return browser.wait_for(f"const p = (function() {{ {READ_PAGE} }})(); return ({condition}) && p;",
                            timeout=DEADLINE, what=what)


def test_producer_stops(browser):
    page = page_when(browser, "p.producer === 'stopped' && Object.values(p.values).every(v => v === '')",
                     "the producer stopped state, with no values")
    check(re.search("stopped", page["stateText"], re.I), f"the state says so: {page['stateText']!r}")
    browser.wait_for("""return Array.from(document.querySelectorAll('section.kind'))
        .every(s => s.querySelector('svg.chart rect.down'));""", timeout=DEADLINE,
                     what="each chart shading the time without a producer")
    print(f"ok: {page['stateText']!r}")


def test_fixed_values(browser):
    # set publishes each kind up to its highest slot given.
    counts, expected = {}, {}
    for setting in FIXED:
        key, value = setting.split("=")
        slot = key.lstrip("tempvolfan")
        kind, prefix = {"temp": ("temperature", "Temp"), "volt": ("voltage", "VIN"), "fan": ("fan", "FAN")}[key[:-len(slot)]]
        counts[kind] = int(slot) + 1
        expected[prefix + slot] = value
    # The catalogue changes once the feed has taken the block over and
    # published its first frame; the page follows it.
    shown = browser.wait_for(f"""
        const shown = {{
          keys: Object.fromEntries(Array.from(document.querySelectorAll('.source')).map(c => [c.dataset.key, c.dataset.value])),
          counts: Object.fromEntries(Array.from(document.querySelectorAll('section.kind')).map(s =>
            [s.dataset.kind, s.querySelectorAll('.source').length])) }};
        return JSON.stringify(shown.counts) === JSON.stringify({json.dumps(counts)}) && shown;""",
                             timeout=DEADLINE, what=f"the page following the new catalogue {counts}")
    for key, value in expected.items():
        check(shown["keys"].get(key) == value, f"{key} shows {shown['keys'].get(key)!r}, published {value}")
    page = page_when(browser, "p.producer === 'unchanged'", "the producer running, values unchanged state")
    check(re.search(r"running.*unchanged", page["stateText"], re.I), f"the state says so: {page['stateText']!r}")
    print(f"ok: {page['stateText']!r}, the new catalogue with its fixed values")


def test_fits(browser):
    """At a phone's width nothing runs off to the side; at 1920x1080 the
    kinds stand side by side, and the first screen shows every value."""
    for width, height in ((390, 844), (1920, 1080)):
        browser.resize(width, height)
        layout = browser.wait_for(f"""
            if (innerWidth !== {width}) return false;
            const wide = Array.from(document.querySelectorAll('body *')).filter(e => {{
                const r = e.getBoundingClientRect();
                return r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5);
            }}).map(e => e.tagName + ' ' + (e.getAttribute('class') || ''));
            const tops = Array.from(document.querySelectorAll('section.kind')).map(s => s.getBoundingClientRect().top);
            const bottoms = Array.from(document.querySelectorAll('.source')).map(c => c.getBoundingClientRect().bottom);
            return {{ scroll: document.documentElement.scrollWidth, wide, tops, lowest: Math.max(...bottoms) }};""",
                                  timeout=DEADLINE, what=f"the page at {width}x{height}")
        check(layout["scroll"] <= width and not layout["wide"],
              f"at {width}x{height} the page is {layout['scroll']} px wide; beyond it: {layout['wide'][:10]}")
        if width >= 1920:
            check(len(set(round(t) for t in layout["tops"])) == 1, f"at {width} the kinds are side by side: {layout}")
            check(layout["lowest"] <= height, f"at {width}x{height} every value is on the first screen: {layout}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--arch", required=True, choices=("x86", "x64"))
    parser.add_argument("--bin", required=True)
    parser.add_argument("--keep", help="a folder to keep the logs and a screenshot in")
    o = parser.parse_args()

    missing = webdriver.missing_tools()
    if missing:
        print(f"SKIP: not installed: {', '.join(missing)} (Debian's chromium and chromium-driver; "
              "./run test installs them)")
        return SKIPPED

    work = tempfile.mkdtemp(prefix="dashboard-test-")
    procs = WineProcesses(work, o.wine, o.arch)
    sensorfeed, sensorhost = os.path.join(o.bin, "sensorfeed.exe"), os.path.join(o.bin, "sensorhost.exe")
    ok = False
    try:
        shutil.copy(os.path.join(o.bin, "hwsensors.dll"), work)
        with open(os.path.join(work, "hwsensors.cfg"), "w", newline="") as f:
            f.write(CONFIG)
        feed = procs.start("feed", sensorfeed, "demo", "--interval", "200")
        started(procs, feed, r"sensorfeed: publishing", "the demo feed")
        serve = procs.start("serve", sensorhost, "serve", "--listen", "127.0.0.1:0",
                            "--module", windows_path(os.path.join(work, "hwsensors.dll")),
                            "--interval", "250", "--stale", "3")
        address = started(procs, serve, r"sensorhost: serving http://([0-9.]+:[0-9]+)/", "serve's start line").group(1)
        url = f"http://{address}/"
        api = get_json(url + "api/sources")
        print(f"serving {url} ({len(api['sources'])} sources)")

        with webdriver.Browser(1280, 800, log_dir=work) as browser:
            test_live_page(browser, url, api)
            print("ok: live values, kinds, names as text, charts, own host only")
            test_fits(browser)
            print("ok: fits 390x844 and 1920x1080")
            if o.keep:
                browser.save_screenshot(os.path.join(o.keep, "dashboard.png"))

            code = procs.interrupt(feed)
            check(code == 0, f"the feed ended with {code}:\n{procs.output('feed')}")
            test_producer_stops(browser)

            # A feed of fixed values with other sensors: the page rebuilds for
            # the new catalogue and says that the producer runs, unchanged.
            fixed = procs.start("fixed", sensorfeed, "set", *FIXED)
            started(procs, fixed, r"sensorfeed: publishing", "the fixed feed")
            test_fixed_values(browser)

            code = procs.interrupt(serve)
            check(code == 0, f"serve ended with {code}:\n{procs.output('serve')}")
            page = page_when(browser, "p.state === 'unreachable'", "the server unreachable state")
            check("unreachable" in page["stateText"].lower(), f"the state says so: {page['stateText']!r}")
            print(f"ok: {page['stateText']!r}")
        ok = True
        print("PASS")
        return 0
    finally:
        procs.stop_all()
        logs = ("feed.err", "serve.err", "fixed.err", "chromedriver.log")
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
