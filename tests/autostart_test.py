"""sensorhost autostart under Wine: serve started at install and at each
logon from the user's Run entry, through sensorhostw.exe; removed, with its
serve stopped; the starts that fail and the refusals.

    autostart_test.py --bin DIR --wine WINE --arch x86|x64 [unittest args]

A logon is what Wine has of one: the prefix's wineserver ended (every
process with it, as at a logoff), a new one started and wineboot run, which
runs HKCU's Run entries as Explorer does at a logon on Windows. The entry is
one per Wine prefix (WINEPREFIX of the environment): every case removes it
before and after.
"""
import os
import re
import shutil
import socket
import subprocess
import unittest

from live_processes import free_port, wait_for, windows_path
from serve_setup_case import UNUSABLE_THRESHOLDS, ServeSetUpCase, script_arguments

ARGS = None
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def quiet(*command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, WINEDEBUG="-all"), **kwargs)


def log_on():
    """A logoff and a logon, as far as Wine has them."""
    quiet("wineserver", "-k")
    quiet("wineserver", "-w")
    # Detached: a wineserver that holds CTest's pipes keeps it waiting.
    quiet("setsid", "wineserver", "-p", start_new_session=True)
    quiet(ARGS.wine, "wineboot", timeout=120)


def port_answers(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class AutostartUnderWine(ServeSetUpCase):
    command = "autostart"

    def log_path(self):
        local = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", os.environ.get("USER", "root"),
                             "AppData", "Local")
        return os.path.join(local, "hwsensors", "sensorhost-autostart.log")

    def setUp(self):
        super().setUp()
        self.module = windows_path(os.path.join(self.module_dir, "hwsensors.dll"))

    def run_entry(self):
        """The Run entry as reg.exe shows it (in the console's code page: a
        name outside it is not shown whole), or None."""
        code, out, _ = self.wine.run("reg", "reg", "query", RUN_KEY, "/v", "hwsensors")
        found = re.search(r"hwsensors\s+REG_SZ\s+(.*\S)", out)
        return found.group(1) if code == 0 and found else None

    def reading(self, port, value):
        return wait_for(f"temp0 {value} on /metrics", lambda: re.search(
            rf'(?m)^hwsensors_temperature_celsius\{{slot="0"[^}}]*\}} {re.escape(value)}$', self.metrics(port) or ""))

    def test_started_at_install_and_at_each_logon_then_removed(self):
        self.start_feed("41.5")
        port = free_port()
        log_before = len(self.log_text())
        code, out, err = self.host("install", "--listen", f"127.0.0.1:{port}", "--module", self.module,
                                   "--interval", "200", "--only", "Temp0")
        self.assertEqual(code, 0, out + err)
        self.assertIn(f"serving http://127.0.0.1:{port}/", out, "install shows serve's start line")
        self.assertNotIn("netsh", out, "loopback needs no firewall rule")
        self.reading(port, "41.5")

        # The entry starts the launcher without a console, which starts
        # "sensorhost autostart run" with serve's options.
        launcher = windows_path(os.path.join(ARGS.bin, "sensorhostw.exe"))
        expected = f'{launcher} autostart run --listen=127.0.0.1:{port} "--module={self.module}" --interval=200 ' \
            '--only=Temp0 --wait'
        self.assertEqual(self.run_entry().split(" \"--module")[0], expected.split(" \"--module")[0])
        code, out, err = self.host("status")
        self.assertEqual(code, 0, out + err)
        self.assertIn("autostart: set up, serve starts when you log on; serve runs now", out)
        self.assertIn(f"command: {expected}\n", out)

        code, out, err = self.host("install", "--listen", f"127.0.0.1:{free_port()}")
        self.assertEqual(code, 10, out + err)
        self.assertIn("set up already", err)
        self.assertIsNotNone(self.metrics(port), "a second install stopped the first serve")

        # Logged off: nothing serves; logged on: serve again, in the session
        # of the feed started after it.
        self.wine.running.clear()  # the logoff ends the feed
        log_on()
        wait_for("serve of autostart to run after the logon", lambda: "serve runs now" in self.host("status")[1])
        self.assertRegex(wait_for("/metrics after the logon", lambda: self.metrics(port)), r"(?m)^hwsensors_up 0$")
        self.start_feed("17.25")
        self.reading(port, "17.25")

        code, out, err = self.host("uninstall")
        self.assertEqual(code, 0, out + err)
        self.assertIn("removed autostart, and stopped the serve it had started", out)
        self.assertFalse(port_answers(port), "serve still answers after uninstall")
        self.assertIsNone(self.run_entry())
        self.assertEqual(self.host("status")[0], 11)
        code, out, err = self.host("uninstall")
        self.assertEqual(code, 11, out + err)

        log = self.log_text()[log_before:]
        self.assertEqual(len(re.findall(r"(?m)^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ sensorhost: serving http://", log)), 2,
                         log)
        self.assertIn("; sensorhost autostart uninstall stops)", log)
        self.assertRegex(log, r"sensorhost: stopped \(\d+ requests? answered\)")

        # Another logon starts nothing.
        log_on()
        self.assertEqual(self.host("status")[0], 11)

    def test_a_start_that_fails_sets_nothing_up(self):
        alone = os.path.join(self.work, "alone")
        os.mkdir(alone)
        shutil.copy(self.sensorhost, alone)
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            missing = windows_path(os.path.join(self.work, "nowhere", "hwsensors.dll"))
            cases = [
                ("port in use", ["--listen", f"127.0.0.1:{port}"], None, 8, f"port {port} is in use"),
                ("no module", ["--listen", f"127.0.0.1:{free_port()}", "--module", missing], None, 3, "nowhere"),
                ("not a sensor module", ["--listen", f"127.0.0.1:{free_port()}", "--module",
                                         "C:\\windows\\system32\\version.dll"], None, 5, "is not a sensor module"),
                ("no launcher beside sensorhost", ["--listen", f"127.0.0.1:{free_port()}", "--module", self.module],
                 os.path.join(alone, "sensorhost.exe"), 1, "sensorhostw.exe"),
            ]
            for label, args, exe, expected, reason in cases:
                with self.subTest(label):
                    code, out, err = self.host("install", *args, exe=exe)
                    self.assertEqual(code, expected, out + err)
                    self.assertIn(reason, err)
                    self.assertIsNone(self.run_entry())
                    self.assertEqual(self.host("status")[0], 11)

    def test_thresholds_that_cannot_be_used_set_nothing_up(self):
        # A bad line is refused at the prompt; a rule that names no sensor of
        # the producer is found as serve starts, said in its log, and install
        # gives serve's code for it (it once ended serve with an abort's 3,
        # which says "no module", and no reason).
        self.start_feed("45")
        for label, config, reason in UNUSABLE_THRESHOLDS:
            with self.subTest(label):
                with open(os.path.join(self.module_dir, "hwsensors.cfg"), "w", newline="") as f:
                    f.write(config)
                code, out, err = self.host("install", "--listen", f"127.0.0.1:{free_port()}", "--module", self.module)
                self.assertEqual(code, 6, out + err)
                self.assertIn(reason, err)
                self.assertIsNone(self.run_entry())
                self.assertEqual(self.host("status")[0], 11)

    def test_refusals(self):
        cases = [
            (("status",), 11, "is not set up"),
            (("uninstall",), 11, "is not set up"),
            (("status", "--listen", "127.0.0.1:1"), 2, "takes no options"),
            (("install", "--interval", "3"), 2, "--interval"),
            (("install", "--bogus"), 2, "bogus"),
            (("restart",), 2, "install, uninstall or status"),
            ((), 2, "install, uninstall or status"),
            (("install", "extra"), 2, "unexpected argument"),
        ]
        for args, expected, says in cases:
            with self.subTest(args=args):
                code, out, err = self.host(*args)
                self.assertEqual(code, expected, out + err)
                self.assertIn(says, err)
        self.assertIsNone(self.run_entry(), "a refused install left an entry")


def main():
    global ARGS
    ARGS, argv = script_arguments()
    AutostartUnderWine.args = ARGS
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
