"""The README's pictures of the dashboard: the real page from the real server,
watched in headless Chromium at 1920x1080, 1280x800 and at a phone's 390x844 through
some minutes of a producer's life with the demo's names: a live `sensorfeed
demo`, its stop, a producer with other sensors (a replay of a generated
recording: the intake air sensor gone, a rear fan new), and serve killed and
started again on its port. The pages stay open throughout, as a user's
would, so the charts show the stop, the change of sources and the time serve
was away.

    python3 tools/sensorhost/serve/dashboard/screenshots.py build/x86 docs [EVENTS]
(WINEPREFIX defaults to the build tree's own; takes some four minutes.) With
EVENTS, a folder, every page is also taken after each event there, and at
the end, in light and in dark mode, as it is and with a view of its own: the
5-minute window, a line hidden from its legend (the first voltage) and the
readout under the pointer, held over the newest minute of the voltages
(under a tap on the phone).
"""
import math
import os
import re
import shutil
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import webdriver  # noqa: E402
from live_processes import free_port, wait_for, windows_path  # noqa: E402
from live_processes import WineProcesses  # noqa: E402

# Seconds of the story the charts tell.
LIVE, STOPPED, OTHER_SENSORS, SERVE_AWAY, AFTER = 80, 20, 60, 15, 35

# The second producer's sensors, by slot: the demo's without the intake air
# (Temp5), and a fourth fan.
SECOND_HEADER = ["temp0", "temp1", "temp2", "temp3", "temp4",
                 "volt0", "volt1", "volt2", "volt3", "volt4", "volt5", "volt6",
                 "fan0", "fan1", "fan2", "fan3"]


def second_producer_rows(seconds=60, step=0.5):
    """A minute of a busy machine, looped by replay: each sensor near its
    demo value, moving with a load that comes and goes."""
    base = [52, 44, 36, 45, 38, 1.1, 3.31, 5.02, 12.06, -12.1, -5.04, 3.03, 1600, 1300, 2600, 1150]
    swing = [16, 14, 4, 3, 2, 0.15, 0.01, 0.02, 0.05, 0.04, 0.02, 0, 900, 500, 200, 350]
    rows = [",".join(SECOND_HEADER)]
    for i in range(int(seconds / step)):
        load = 0.5 - 0.5 * math.cos(2 * math.pi * i * step / seconds)
        wobble = math.sin(i * 1.7) * 0.02
        rows.append(",".join(f"{b + s * (load + wobble):.2f}" for b, s in zip(base, swing)))
    return "\n".join(rows) + "\n"


def scheme_of(browser, scheme):
    browser.cdp("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
    browser.wait_for(f"return matchMedia('(prefers-color-scheme: {scheme})').matches")


def drawn_again(browser):
    """Two frames later: the page has drawn what it was told."""
    browser.wait_for("if (!window.shotFrames) { window.shotFrames = 1; requestAnimationFrame(() => "
                     "requestAnimationFrame(() => { window.shotFrames = 2; })); } "
                     "if (window.shotFrames === 2) { delete window.shotFrames; return true; } return false;")


def view(browser):
    """The page as a user sets it: the 5-minute window from its button and
    the first voltage hidden from its legend; then the pointer over the
    voltages, a little before the newest sample, at the height of the second
    one."""
    first, second = browser.run("""return Array.from(document.querySelectorAll(
        'section[data-kind="voltage"] .legend button.entry')).slice(0, 2).map(b => b.dataset.id);""")
    browser.click('#window button[data-window="5m"]')
    browser.click(f'section[data-kind="voltage"] .legend button.entry[data-id="{first}"]')
    browser.wait_for("return document.body.dataset.window === '5m' && location.hash.includes('hide=')")
    drawn_again(browser)
    at = browser.run("""
        const c = document.querySelector('section[data-kind="voltage"] svg.chart');
        c.scrollIntoView({block: 'center'});
        const r = c.getBoundingClientRect(), d = c.dataset;
        const line = c.querySelector('path.line[data-id="' + CSS.escape(arguments[0]) + '"]');
        const points = Array.from(line.getAttribute('d').matchAll(/[ML](-?[0-9.]+) (-?[0-9.]+)/g), m => [Number(m[1]), Number(m[2])]);
        const x = Number(d.x0) + 0.8 * (Number(d.x1) - Number(d.x0));
        const p = points.reduce((a, b) => Math.abs(b[0] - x) < Math.abs(a[0] - x) ? b : a);
        return [r.left + p[0], r.top + p[1]];""", second)
    phone = browser.width < 600
    browser.point(at[0], at[1], kind="touch" if phone else "mouse", tap=phone)
    browser.wait_for("return !document.querySelector('section[data-kind=\"voltage\"] .readout').hidden")


def main():
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    events = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    arch = "x64" if build.rstrip("/").endswith("x64") else "x86"
    os.environ.setdefault("WINEPREFIX", os.path.join(build, "wineprefix"))
    work = tempfile.mkdtemp(prefix="dashboard-shots-")
    procs = WineProcesses(work, "wine", arch)
    shutil.copy(os.path.join(build, "bin", "hwsensors.dll"), work)
    with open(os.path.join(ROOT, "config", "demo.cfg"), newline="") as f:
        config = f.read()
    # [FANS] is the demo's last section: the second producer's new fan is named there.
    with open(os.path.join(work, "hwsensors.cfg"), "w", newline="") as f:
        f.write(config.rstrip("\r\n") + "\nFAN3=Rear fan\n")
    with open(os.path.join(work, "second.csv"), "w") as f:
        f.write(second_producer_rows())
    sensorfeed, sensorhost = os.path.join(build, "bin", "sensorfeed.exe"), os.path.join(build, "bin", "sensorhost.exe")
    port = free_port()
    browsers = []
    runs = []

    def start_serve():
        name = f"serve{len(runs)}"
        runs.append(name)
        serve = procs.start(name, sensorhost, "serve", "--listen", f"127.0.0.1:{port}", "--wait",
                            "--module", windows_path(os.path.join(work, "hwsensors.dll")))
        wait_for("serve's start line", lambda: re.search(r"serving http://", procs.output(name)))
        return serve

    def shot(event):
        if not events:
            return
        for browser, name in browsers:
            browser.save_screenshot(os.path.join(events, f"{event}-{name}"))
        print(f"{event}", flush=True)

    try:
        feed = procs.start("feed", sensorfeed, "demo")
        wait_for("the feed", lambda: "publishing" in procs.output("feed"))
        serve = start_serve()
        for width, height, name in ((1920, 1080, "dashboard.png"), (1280, 800, "dashboard-1280.png"),
                                    (390, 844, "dashboard-phone.png")):
            browser = webdriver.Browser(width, height, log_dir=work).__enter__()
            browsers.append((browser, name))
            browser.open(f"http://127.0.0.1:{port}/")
            browser.wait_for("return document.body.dataset.state === 'live' && "
                             "document.querySelectorAll('svg.chart path.line').length > 0")
        total = LIVE + STOPPED + OTHER_SENSORS + SERVE_AWAY + AFTER
        print(f"serving 127.0.0.1:{port}; {total} s of a producer's life follow", flush=True)
        shot("1-live")
        time.sleep(LIVE)
        procs.interrupt(feed)
        for browser, _ in browsers:
            browser.wait_for("return ['ended', 'gone'].includes(document.body.dataset.producer)")
        shot("2-stopped")
        time.sleep(STOPPED)
        procs.start("second", sensorfeed, "replay", windows_path(os.path.join(work, "second.csv")),
                    "--interval", "500", "--loop")
        for browser, _ in browsers:
            browser.wait_for("return Number(document.body.dataset.changes) === 1 && document.body.dataset.state === 'live'")
        shot("3-sources-changed")
        time.sleep(OTHER_SENSORS)
        # A crash of serve: no handler runs. It is started again on its port.
        procs.kill(serve)
        for browser, _ in browsers:
            browser.wait_for("return document.body.dataset.state === 'unreachable'")
        shot("4-unreachable")
        time.sleep(SERVE_AWAY)
        serve = start_serve()
        for browser, _ in browsers:
            browser.wait_for("return Number(document.body.dataset.away) === 1 && document.body.dataset.state === 'live'")
        shot("5-serve-back")
        time.sleep(AFTER)
        for browser, name in browsers:
            if name != "dashboard-1280.png" or events:
                browser.save_screenshot(os.path.join(out, name))
                print(f"{name}: {os.path.getsize(os.path.join(out, name))} bytes")
        if events:
            for scheme in ("light", "dark"):
                for browser, _ in browsers:
                    scheme_of(browser, scheme)
                    # Back to all of the history with every line.
                    browser.run("history.replaceState(null, '', location.pathname); "
                                "dispatchEvent(new HashChangeEvent('hashchange'));")
                    drawn_again(browser)
                shot(f"6-{scheme}")
                for browser, _ in browsers:
                    view(browser)
                shot(f"7-{scheme}-5min-hidden-readout")
    finally:
        for browser, _ in browsers:
            browser.close()
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
