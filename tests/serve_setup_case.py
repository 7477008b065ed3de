"""What the tests of the commands that set serve up to run elsewhere
(service, autostart) share: a work folder with a module of its own, the
command's own runs, its log, a feed and serve's /metrics, and what the
command set up removed before and after every case. Python's standard
library only."""
import argparse
import os
import shutil
import sys
import tempfile
import unittest

from live_processes import WineProcesses, failed, http_get, wait_for


# Thresholds beside the module that serve cannot use, with what says so: a
# bad line (refused at the prompt) and a rule naming no sensor of the
# producer (found as serve starts, in its log), in Notepad's line ends.
UNUSABLE_THRESHOLDS = [
    ("a bad line", "[Thresholds]\r\nTemp0>>80\r\n", "hwsensors.cfg:2: 'Temp0>>80' compares with"),
    ("no such sensor", "[Thresholds]\r\nCPUU>80\r\n", "hwsensors.cfg:2: 'CPUU>80': no source is named"),
]


def script_arguments():
    """The scripts' own arguments (--bin, --wine, --arch) and unittest's."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--arch", default="x86")
    args, rest = parser.parse_known_args()
    args.bin = args.bin and os.path.abspath(args.bin)
    return args, [sys.argv[0], *rest]


class ServeSetUpCase(unittest.TestCase):
    args = None  # script_arguments()
    command = None  # "service" or "autostart"

    def log_path(self):
        """Where the command's serve writes its log."""
        raise NotImplementedError

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix=self.command + "-test-")
        self.wine = WineProcesses(self.work, self.args.wine, self.args.arch)
        self.sensorhost = os.path.join(self.args.bin, "sensorhost.exe")
        # A module of the test's own, in a folder whose name needs quoting and
        # lies outside ASCII: the command line that is set up must hold it whole.
        self.module_dir = os.path.join(self.work, "mod ule \u00fc")
        os.mkdir(self.module_dir)
        shutil.copy(os.path.join(self.args.bin, "hwsensors.dll"), self.module_dir)
        self.log = self.log_path()
        self.host("uninstall")  # one that an aborted run left behind

    def tearDown(self):
        code, out, err = self.host("uninstall")
        self.wine.stop_all()
        self.assertIn(code, (0, 11), f"uninstall after the case: {out}{err}")
        if failed(self):
            print(f"(work folder kept: {self.work})", file=sys.stderr)
            if os.path.exists(self.log):
                with open(self.log, "rb") as f:
                    print(f"--- {self.command} log:\n" + f.read()[-3000:].decode("utf-8", "replace"),
                          file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def host(self, *args, exe=None, cwd=None):
        return self.wine.run("sensorhost", exe or self.sensorhost, self.command, *args, cwd=cwd)

    def log_text(self):
        if not os.path.exists(self.log):
            return ""
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8")

    def start_feed(self, value, *more):
        feed = self.wine.start("feed", os.path.join(self.args.bin, "sensorfeed.exe"), "set", f"temp0={value}", *more)
        wait_for("the feed to publish", lambda: "publishing" in self.wine.output("feed") or feed.poll() is not None)
        self.assertIsNone(feed.poll(), self.wine.output("feed"))
        return feed

    def metrics(self, port):
        status, body = http_get(f"http://127.0.0.1:{port}/metrics", timeout=5)
        return body.decode("utf-8", "replace") if status == 200 else None
