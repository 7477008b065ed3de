"""A W3C WebDriver client in the standard library alone: Debian's chromedriver
driving a headless Chromium, for the tests and the README's screenshots.

    with Browser(width=390, height=844) as browser:
        browser.open("http://127.0.0.1:9184/")
        browser.wait_for("return document.body.dataset.updates > 0")
        browser.save_screenshot("page.png")
"""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from live_processes import free_port

CHROMIUM = os.environ.get("HWTEST_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("HWTEST_CHROMEDRIVER", "/usr/bin/chromedriver")


def missing_tools():
    """The browser parts that are not installed, by path; empty when all are."""
    return [path for path in (CHROMIUM, CHROMEDRIVER) if not os.access(path, os.X_OK)]


class WebDriverError(RuntimeError):
    pass


class Browser:
    """One chromedriver process and one session in it. The window is the
    viewport's size: headless Chromium has no frame around it."""

    def __init__(self, width=1280, height=800, log_dir=None, deadline=60):
        self.width, self.height, self.deadline = width, height, deadline
        # chromedriver's log goes to log_dir, or to a folder of its own that
        # goes with the session.
        self.own_log_dir = log_dir is None
        self.log_dir = log_dir or tempfile.mkdtemp(prefix="webdriver-")
        self.driver = None
        self.session = None
        self.profile = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        self.port = free_port()
        log = open(os.path.join(self.log_dir, "chromedriver.log"), "wb")
        self.driver = subprocess.Popen([CHROMEDRIVER, f"--port={self.port}"], stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT)
        log.close()
        end = time.monotonic() + self.deadline
        while True:
            try:
                if self._call("GET", "/status").get("ready"):
                    break
            except (OSError, WebDriverError):
                pass
            if self.driver.poll() is not None:
                raise WebDriverError(f"chromedriver ended with {self.driver.returncode}; see {self.log_dir}")
            if time.monotonic() > end:
                raise WebDriverError("chromedriver did not become ready")
            time.sleep(0.1)
        # A profile of its own, so that no cache or setting of a user's
        # browser leaks in; removed with the session.
        self.profile = tempfile.mkdtemp(prefix="chromium-profile-")
        args = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--no-default-browser-check", "--hide-scrollbars",
                f"--user-data-dir={self.profile}", f"--window-size={self.width},{self.height}",
                "--force-device-scale-factor=1"]
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args},
        }}}
        self.session = self._call("POST", "/session", caps)["sessionId"]
        # Headless Chromium may keep a minimum window width; the viewport
        # is set exactly through the DevTools protocol.
        self.resize(self.width, self.height)
        self.timeouts(script=30000, page_load=60000)

    def resize(self, width, height):
        """The viewport's size in CSS pixels, a phone's (narrower than 600)
        with its meta viewport honoured as a phone's browser does."""
        self.width, self.height = width, height
        self.cdp("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def close(self):
        if self.session is not None:
            try:
                self._call("DELETE", f"/session/{self.session}")
            except (OSError, WebDriverError):
                pass
            self.session = None
        if self.driver is not None:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
            self.driver = None
        if self.profile is not None:
            shutil.rmtree(self.profile, ignore_errors=True)
            self.profile = None
        if self.own_log_dir:
            shutil.rmtree(self.log_dir, ignore_errors=True)

    def _call(self, method, path, body=None, timeout=90):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                answer = json.loads(response.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read().decode("utf-8")).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(f"{method} {path}: {e.code} {value.get('error', '')}: "
                                 f"{value.get('message', '')[:500]}") from None
        return answer["value"]

    def _session(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def timeouts(self, script, page_load):
        self._session("POST", "/timeouts", {"script": script, "pageLoad": page_load})

    def cdp(self, command, params):
        return self._session("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def open(self, url):
        self._session("POST", "/url", {"url": url})

    def run(self, script, *args):
        """The value of a function body run in the page (use `return`)."""
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def point(self, x, y, kind="mouse", tap=False):
        """A real pointer (a mouse's, or a finger's with kind="touch") moved
        to (x, y) of the viewport, in CSS pixels, and pressed and released
        there if `tap`: the page gets the browser's own pointer events."""
        steps = [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": int(round(x)), "y": int(round(y))}]
        if tap:
            steps += [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self._session("POST", "/actions", {"actions": [
            {"type": "pointer", "id": f"{kind}-pointer", "parameters": {"pointerType": kind}, "actions": steps}]})
        self._session("DELETE", "/actions")

    def click(self, css):
        """A click on the first element that `css` selects, as a user's: the
        element scrolled into view and clicked at its centre."""
        found = self._session("POST", "/element", {"using": "css selector", "value": css})
        element = next(iter(found.values()))
        self._session("POST", f"/element/{element}/click", {})

    def wait_for(self, script, *args, timeout=60, what=None):
        """Polls a function body until it returns a truthy value, and returns
        it; fails after `timeout` seconds, with the last value seen."""
        end, value = time.monotonic() + timeout, None
        while True:
            value = self.run(script, *args)
            if value:
                return value
            if time.monotonic() > end:
                raise AssertionError(f"waited {timeout} s for {what or script}; last value {value!r}")
            time.sleep(0.1)

    def screenshot(self):
        return base64.b64decode(self._session("GET", "/screenshot"))

    def save_screenshot(self, path):
        with open(path, "wb") as f:
            f.write(self.screenshot())
