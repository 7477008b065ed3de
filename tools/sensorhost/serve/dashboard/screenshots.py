"""The README's pictures of the dashboard: the real page from the real server,
watched in headless Chromium at 1920x1080 and at a phone's 390x844 through
some minutes of a producer's life with the demo's names: a live `sensorfeed
demo`, its stop, a producer with other sensors (a replay of a generated
recording: the intake air sensor gone, a rear fan new), and serve killed and
started again on its port. The pages stay open throughout, as a user's
would, so the charts show the stop, the change of sources and the time serve
was away.

    python3 tools/sensorhost/serve/dashboard/screenshots.py build/x86 docs [EVENTS]
(WINEPREFIX defaults to the build tree's own; takes some four minutes.) With
EVENTS, a folder, both pages are also taken after each event there, and the
last ones in dark mode too.
"""
import math
import os
import re
import shutil
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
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
        for width, height, name in ((1920, 1080, "dashboard.png"), (390, 844, "dashboard-phone.png")):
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
            browser.wait_for("return document.body.dataset.producer === 'gone'")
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
            browser.save_screenshot(os.path.join(out, name))
            print(f"{name}: {os.path.getsize(os.path.join(out, name))} bytes")
        if events:
            for browser, _ in browsers:
                browser.cdp("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
                browser.wait_for("return matchMedia('(prefers-color-scheme: dark)').matches")
            shot("6-dark")
    finally:
        for browser, _ in browsers:
            browser.close()
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
