"""The dashboard's thresholds in a real browser: headless Chromium over
WebDriver (as dashboard_test.py), with serve and sensorfeed under Wine.

The configuration file gives the CPU two rules and a fan one, and leaves
another temperature and every voltage without. A feed with the CPU above
its threshold: each threshold is a dashed, labelled line on its source's
chart, in the source's colour and within the plot; no chart draws one for a
source without; the CPU's card is marked (a frame and the word ALARM) and no
other is. The feed stops: serve says the alarm holds through the gap, and
the card stays marked. A feed with the CPU back below its threshold by the
margin: the card is unmarked, the lines stay. Last, serve is started again
with other rules: the page, left open, draws those.

    dashboard_thresholds_test.py --wine WINE --arch x86|x64 --bin BIN_DIR [--keep DIR]
(WINEPREFIX from the environment.) With --keep, the logs and a screenshot
after each step go to DIR. Exits 77 (skipped) when Chromium or chromedriver
is not installed.
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
from dashboard_test import SKIPPED, check, get_json, page_when, started, test_fits  # noqa: E402
from live_processes import WineProcesses, free_port, windows_path  # noqa: E402

CONFIG = "\r\n".join([
    "[TEMPS]",
    "Temp0=CPU package",
    "Temp1=Board",
    "[FANS]",
    "FAN0=CPU fan",
    "[Thresholds]",
    "CPU package>80 margin 2",
    "CPU package>90 hold 30",
    "FAN0<500",
    "",
])
HOT = ("temp0=85", "temp1=40", "volt0=12", "fan0=2400")
COOL = ("temp0=77.5", "temp1=40", "volt0=12", "fan0=2400")

# Every threshold line and label of every chart, and every card's alarm
# state as the page shows it.
READ_THRESHOLDS = """
const plot = c => [Number(c.dataset.x0), Number(c.dataset.x1)];
return {
  alarms: Number(document.body.dataset.alarms),
  producer: document.body.dataset.producer,
  charts: Object.fromEntries(Array.from(document.querySelectorAll('section.kind')).map(s => {
    const c = s.querySelector('svg.chart');
    const lines = Object.fromEntries(Array.from(c.querySelectorAll('path.line')).map(p => [p.dataset.id, p.getAttribute('stroke')]));
    return [s.dataset.kind, {
      lines,
      height: c.viewBox.baseVal.height,
      plot: plot(c),
      thresholds: Array.from(c.querySelectorAll('line.threshold')).map(l => ({
        id: l.dataset.id, value: Number(l.dataset.value), comparison: l.dataset.comparison,
        stroke: l.getAttribute('stroke'), dash: getComputedStyle(l).strokeDasharray,
        x1: Number(l.getAttribute('x1')), x2: Number(l.getAttribute('x2')), y: Number(l.getAttribute('y1')),
      })),
      labels: Array.from(c.querySelectorAll('text.threshold-label')).map(t => [t.dataset.id, t.textContent]),
      legend: s.querySelector('.legend').textContent,
    }];
  })),
  cards: Object.fromEntries(Array.from(document.querySelectorAll('.source')).map(c => {
    const flag = c.querySelector('.alarm-flag');
    return [c.dataset.key, {
      id: c.dataset.id, alarm: c.dataset.alarm, marked: c.classList.contains('alarm'),
      flag: flag && getComputedStyle(flag).display !== 'none' ? flag.textContent : '',
      border: getComputedStyle(c).borderTopWidth, bounds: (c.querySelector('.bounds') || {}).textContent || '',
      ticks: c.querySelectorAll('.threshold-tick').length,
    }];
  })),
};
"""


def thresholds_when(browser, condition, what):
    return browser.wait_for(f"const t = (function() {{ {READ_THRESHOLDS} }})(); return ({condition}) && t;",
                            timeout=90, what=what)


def check_lines(t, api):
    """Each rule's threshold on its source's chart, and nothing else."""
    by_key = {s["key"]: s for s in api["sources"]}
    cpu, board, fan = by_key["Temp0"], by_key["Temp1"], by_key["FAN0"]
    temps, fans, volts = t["charts"]["temperature"], t["charts"]["fan"], t["charts"]["voltage"]
    got = sorted((x["id"], x["comparison"], x["value"]) for x in temps["thresholds"])
    check(got == [(cpu["id"], ">", 80), (cpu["id"], ">", 90)], f"the CPU's two thresholds, and no other: {got}")
    got = [(x["id"], x["comparison"], x["value"]) for x in fans["thresholds"]]
    check(got == [(fan["id"], "<", 500)], f"the fan's threshold: {got}")
    check(volts["thresholds"] == [] and volts["labels"] == [], f"no threshold on the voltages: {volts['thresholds']}")
    check(all(x["id"] != board["id"] for x in temps["thresholds"]), "no line for the board, which has no rule")
    for chart in (temps, fans):
        for x in chart["thresholds"]:
            check(x["stroke"] == chart["lines"].get(x["id"]), f"a threshold in its source's colour: {x}, {chart['lines']}")
            check(x["dash"] not in ("", "none"), f"a threshold is dashed: {x}")
            check(x["x1"] == chart["plot"][0] and x["x2"] == chart["plot"][1], f"across the whole plot: {x}")
            check(0 < x["y"] < chart["height"] - 20, f"within the plot, above the time axis: {x}")
    # A higher threshold lies higher on the chart.
    y = {x["value"]: x["y"] for x in temps["thresholds"]}
    check(y[90] < y[80], f"90 drawn above 80: {y}")
    check(sorted(text for _, text in temps["labels"]) == ["CPU package > 80", "CPU package > 90"],
          f"each line labelled: {temps['labels']}")
    check(fans["labels"] == [[fan["id"], "CPU fan < 500"]], f"the fan's line labelled: {fans['labels']}")
    check("threshold" in temps["legend"] and "threshold" not in volts["legend"],
          f"the legend names the dashed lines where there are some: {temps['legend']!r} / {volts['legend']!r}")
    check(t["cards"]["Temp0"]["bounds"] == "alarm > 80" and t["cards"]["FAN0"]["bounds"] == "alarm < 500"
          and t["cards"]["Temp1"]["bounds"] == "", f"the cards' bounds: {t['cards']}")


def check_marks(t, marked):
    for key, card in t["cards"].items():
        on = key in marked
        check(card["alarm"] == ("true" if on else "false") and card["marked"] == on,
              f"{key}: marked {on} while serve says so: {card}")
        check(card["flag"] == ("\u26a0 ALARM" if on else ""), f"{key}: the word is shown only while it holds: {card}")
    check(t["alarms"] == len(marked), f"data-alarms counts the cards marked: {t['alarms']}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--arch", required=True, choices=("x86", "x64"))
    parser.add_argument("--bin", required=True)
    parser.add_argument("--keep", help="a folder to keep the logs and a screenshot after each step in")
    o = parser.parse_args()

    missing = webdriver.missing_tools()
    if missing:
        print(f"SKIP: not installed: {', '.join(missing)} (Debian's chromium and chromium-driver; "
              "./run test installs them)")
        return SKIPPED

    work = tempfile.mkdtemp(prefix="dashboard-thresholds-")
    procs = WineProcesses(work, o.wine, o.arch)
    sensorfeed, sensorhost = os.path.join(o.bin, "sensorfeed.exe"), os.path.join(o.bin, "sensorhost.exe")
    module = windows_path(os.path.join(work, "hwsensors.dll"))
    ok = False
    try:
        shutil.copy(os.path.join(o.bin, "hwsensors.dll"), work)
        with open(os.path.join(work, "hwsensors.cfg"), "w", newline="") as f:
            f.write(CONFIG)
        port = free_port()
        serve = procs.start("serve", sensorhost, "serve", "--listen", f"127.0.0.1:{port}", "--module", module,
                            "--wait", "--interval", "250")
        started(procs, serve, r"sensorhost: serving http://127\.0\.0\.1:[0-9]+/", "serve's start line")
        url = f"http://127.0.0.1:{port}/"

        with webdriver.Browser(1280, 800, log_dir=work) as browser:
            def shot(name):
                if o.keep:
                    browser.save_screenshot(os.path.join(o.keep, f"thresholds-{name}.png"))

            hot = procs.start("hot", sensorfeed, "set", *HOT, "--interval", "100")
            started(procs, hot, r"sensorfeed: publishing", "the hot feed")
            browser.open(url)
            page_when(browser, "p.producer === 'steady' || p.producer === 'up'", "the hot feed's readings")
            t = thresholds_when(browser, "t.charts.temperature && t.charts.temperature.thresholds.length === 2 "
                                         "&& Object.keys(t.charts.temperature.lines).length === 2 && t.alarms === 1",
                                "the CPU's thresholds drawn and its alarm shown")
            api = get_json(url + "api/sources")
            check([s["key"] for s in api["sources"] if s["alarm"]] == ["Temp0"], f"serve's alarms: {api['sources']}")
            check_lines(t, api)
            check_marks(t, {"Temp0"})
            check(t["cards"]["Temp0"]["border"] == "2px", f"a marked card has its frame: {t['cards']['Temp0']}")
            check(t["cards"]["FAN0"]["ticks"] == 0 and t["cards"]["Temp0"]["ticks"] == 2,
                  f"the gauge marks the thresholds within its scale (-50..90; the fan's 500 is below "
                  f"1500): {t['cards']}")
            print("ok: threshold lines where configured and none elsewhere; the CPU's card marked")
            shot("1-alarm")
            test_fits(browser)
            print("ok: fits 390x844 and 1920x1080 with the thresholds")
            shot("2-alarm-wide")
            browser.resize(1280, 800)

            # The producer stops: no reading says the alarm is over.
            check(procs.interrupt(hot) == 0, f"the hot feed failed:\n{procs.output('hot')}")
            t = thresholds_when(browser, "t.producer === 'ended'", "the producer ended")
            check_marks(t, {"Temp0"})
            print("ok: the card stays marked while the producer is away")
            shot("3-ended")

            cool = procs.start("cool", sensorfeed, "set", *COOL, "--interval", "100")
            started(procs, cool, r"sensorfeed: publishing", "the cool feed")
            t = thresholds_when(browser, "(t.producer === 'steady' || t.producer === 'up') && t.alarms === 0",
                                "the alarm over with the CPU back by its margin")
            check_marks(t, set())
            api = get_json(url + "api/sources")
            check(not any(s["alarm"] for s in api["sources"]), f"serve's alarms: {api['sources']}")
            check_lines(t, api)
            print("ok: the card unmarked once the alarm ended; the lines stay")
            shot("4-over")

            # serve started again with other rules: the page, left open,
            # draws the new ones and drops the old.
            check(procs.interrupt(serve) == 0, f"serve failed:\n{procs.output('serve')}")
            with open(os.path.join(work, "hwsensors.cfg"), "w", newline="") as f:
                f.write(CONFIG.split("[Thresholds]")[0] + "[Thresholds]\r\nCPU package>70\r\n")
            again = procs.start("serve-again", sensorhost, "serve", "--listen", f"127.0.0.1:{port}", "--module",
                                module, "--wait", "--interval", "250")
            started(procs, again, r"sensorhost: serving http://127\.0\.0\.1:[0-9]+/", "serve's second start line")
            t = thresholds_when(browser, "t.charts.temperature && t.charts.fan && t.alarms === 1 && "
                                         "t.charts.temperature.thresholds.map(x => x.value).join() === '70'",
                                "the page with serve's new rules")
            check(t["charts"]["fan"]["thresholds"] == [] and t["cards"]["FAN0"]["bounds"] == "",
                  f"the fan's rule went: {t['charts']['fan']}, {t['cards']['FAN0']}")
            check(t["cards"]["Temp0"]["bounds"] == "alarm > 70", f"the CPU's new bound: {t['cards']['Temp0']}")
            check_marks(t, {"Temp0"})
            print("ok: serve started again with other rules: the open page draws them")
            shot("5-new-rules")
        log = procs.output("serve")
        check(log.count(" alarm: CPU package 85.00 ") == 1 and log.count(" alarm over: CPU package 77.50 ") == 1,
              f"serve logged the start and the end once each:\n{log}")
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
