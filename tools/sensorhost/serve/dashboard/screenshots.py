"""The README's pictures of the dashboard: the real page from the real server
on a live `sensorfeed demo` with the demo's names, some minutes of history
with a stop of the feed in it, in headless Chromium at 1920x1080 and at a
phone's 390x844.

    python3 tools/sensorhost/serve/dashboard/screenshots.py build/x86 docs
(WINEPREFIX defaults to the build tree's own; takes some three minutes.)
"""
import os
import re
import shutil
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import webdriver  # noqa: E402
from live_processes import WineProcesses, wait_for, windows_path  # noqa: E402

BEFORE_STOP, STOPPED, AFTER_RESTART = 100, 25, 60  # seconds of the story the charts tell


def main():
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    arch = "x64" if build.rstrip("/").endswith("x64") else "x86"
    os.environ.setdefault("WINEPREFIX", os.path.join(build, "wineprefix"))
    work = tempfile.mkdtemp(prefix="dashboard-shots-")
    procs = WineProcesses(work, "wine", arch)
    shutil.copy(os.path.join(build, "bin", "hwsensors.dll"), work)
    shutil.copy(os.path.join(ROOT, "config", "demo.cfg"), os.path.join(work, "hwsensors.cfg"))
    sensorfeed, sensorhost = os.path.join(build, "bin", "sensorfeed.exe"), os.path.join(build, "bin", "sensorhost.exe")
    try:
        feed = procs.start("feed", sensorfeed, "demo")
        wait_for("the feed", lambda: "publishing" in procs.output("feed"))
        procs.start("serve", sensorhost, "serve", "--listen", "127.0.0.1:0",
                    "--module", windows_path(os.path.join(work, "hwsensors.dll")))
        address = wait_for("serve's start line", lambda: re.search(r"serving http://([0-9.]+:[0-9]+)/",
                                                                    procs.output("serve"))).group(1)
        print(f"serving {address}; {BEFORE_STOP + STOPPED + AFTER_RESTART} s of demo follow", flush=True)
        time.sleep(BEFORE_STOP)
        procs.interrupt(feed)
        time.sleep(STOPPED)
        procs.start("feed-again", sensorfeed, "demo")
        time.sleep(AFTER_RESTART)
        for width, height, name in ((1920, 1080, "dashboard.png"), (390, 844, "dashboard-phone.png")):
            with webdriver.Browser(width, height, log_dir=work) as browser:
                browser.open(f"http://{address}/")
                browser.wait_for("return Number(document.body.dataset.updates) >= 3 && "
                                 "document.querySelectorAll('svg.chart path.line').length > 0")
                browser.save_screenshot(os.path.join(out, name))
                print(f"{name}: {os.path.getsize(os.path.join(out, name))} bytes")
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
