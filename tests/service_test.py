"""sensorhost service under Wine's service control manager: install, the
manager's own start and stop (sc, net), status, uninstall, and the refusals.

    service_test.py --bin DIR --wine WINE --arch x86|x64 [unittest args]

The service is one per Wine prefix (WINEPREFIX of the environment), and one
that is left installed starts with the prefix's next boot: every case removes
it before and after.
"""
import json
import os
import re
import shutil
import socket
import sys
import unittest

from live_processes import free_port, http_get, wait_for, windows_path
from serve_setup_case import UNUSABLE_THRESHOLDS, ServeSetUpCase, script_arguments

ARGS = None


def linux_processes_of_service():
    """The Linux ids of this prefix's processes that run "sensorhost.exe
    service run", zombies left out (they have ended; init reaps them late)."""
    prefix = os.environ["WINEPREFIX"].encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
            if b"sensorhost.exe" not in cmdline or b"\0service\0run" not in cmdline + b"\0":
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if b"WINEPREFIX=" + prefix + b"\0" not in f.read() + b"\0":
                    continue
            with open(f"/proc/{pid}/stat", "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue
        except OSError:
            continue
        found.append(int(pid))
    return found


class ServiceUnderWine(ServeSetUpCase):
    command = "service"

    def log_path(self):
        return os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData", "hwsensors", "sensorhost-service.log")

    def sc_query(self):
        code, out, err = self.wine.run("sc", "sc", "query", "hwsensors")
        state = re.search(r"STATE\s*:\s*\d+\s+(\w+)", out)
        exits = re.search(r"WIN32_EXIT_CODE\s*:\s*(\d+).*?SERVICE_EXIT_CODE\s*:\s*(\d+)", out, re.S)
        return (state.group(1) if state else None), (exits.groups() if exits else None)

    def wait_stopped(self, port, what, removed=False):
        """The manager says STOPPED (or knows the service no more), the
        process has ended and the port is free: a clean stop, all three."""
        state = None if removed else "STOPPED"
        wait_for(f"{state or 'no service'} after {what}", lambda: self.sc_query()[0] == state)
        wait_for(f"the service's process to end after {what}", lambda: linux_processes_of_service() == [])
        with socket.socket() as s:
            self.assertNotEqual(s.connect_ex(("127.0.0.1", port)), 0, f"the port still answers after {what}")

    def test_installed_started_stopped_by_the_manager_and_removed(self):
        self.start_feed("41.5")
        port = free_port()
        log_before = len(self.log_text())
        # A relative module path, from the module's folder: the service
        # starts elsewhere, so install makes it whole.
        code, out, err = self.host("install", "--listen", f"127.0.0.1:{port}", "--module", "hwsensors.dll",
                                   "--interval", "200", cwd=self.module_dir)
        self.assertEqual(code, 0, out + err)
        self.assertIn(f"serving http://127.0.0.1:{port}/", out, "install shows serve's start line")
        self.assertEqual(self.sc_query()[0], "RUNNING")
        self.assertRegex(wait_for("/metrics from the service", lambda: self.metrics(port)),
                         r'(?m)^hwsensors_temperature_celsius\{slot="0"[^}]*\} 41\.5$')
        self.assertEqual(len(linux_processes_of_service()), 1)

        code, out, err = self.host("status")
        self.assertEqual(code, 0, out + err)
        self.assertRegex(out, r"service hwsensors: running \(process \d+\), starts with Windows")
        module = windows_path(os.path.join(self.module_dir, "hwsensors.dll"))
        self.assertIn(f'service run --listen=127.0.0.1:{port} "--module={module}" --interval=200 --wait', out)

        # Installed twice: refused, and the first one serves on.
        code, out, err = self.host("install", "--listen", f"127.0.0.1:{free_port()}")
        self.assertEqual(code, 10, out + err)
        self.assertIn("installed already", err)
        self.assertIsNotNone(self.metrics(port))

        # The manager's stop: the stop line in the log, exit code 0.
        code, out, err = self.wine.run("sc", "sc", "stop", "hwsensors")
        self.assertEqual(code, 0, out + err)
        self.wait_stopped(port, "sc stop")
        self.assertEqual(self.sc_query()[1], ("0", "0"), "WIN32_EXIT_CODE and SERVICE_EXIT_CODE")
        wait_for("the stop line in the log", lambda: re.search(r"sensorhost: stopped \(\d+ requests? answered\)",
                                                               self.log_text()[log_before:]))
        code, out, _ = self.host("status")
        self.assertEqual(code, 0)
        self.assertIn("service hwsensors: stopped", out)

        # The manager's start, as at boot.
        code, out, err = self.wine.run("net", "net", "start", "hwsensors")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(self.sc_query()[0], "RUNNING")
        self.assertIsNotNone(wait_for("/metrics after net start", lambda: self.metrics(port)))

        # uninstall stops a running service before it removes it.
        code, out, err = self.host("uninstall")
        self.assertEqual(code, 0, out + err)
        self.assertIn("stopped and removed the service hwsensors", out)
        self.wait_stopped(port, "uninstall", removed=True)
        self.assertEqual(self.host("status")[0], 11)
        log = self.log_text()[log_before:]
        self.assertEqual(len(re.findall(r"(?m)^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ sensorhost: serving http://", log)), 2,
                         log)
        # A service is stopped through its manager, not with Ctrl+C.
        self.assertNotIn("Ctrl+C", log)
        self.assertIn("; sc stop hwsensors stops)", log)

    def test_recovery_as_the_manager_keeps_it(self):
        """install asks for restarts after 5, 10 and 30 s, also after serve
        ends with an error, and a delayed start; status shows what the
        manager keeps, and install names what it did not keep. A killed
        service comes back when the manager keeps the restarts; under a
        manager that does not even see the end (Wine's), status says the
        process has ended and uninstall still removes it."""
        port = free_port()
        code, out, err = self.host("install", "--listen", f"127.0.0.1:{port}")
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("netsh", out, "loopback needs no firewall rule")
        code, status, _ = self.host("status")
        self.assertEqual(code, 0, status)
        restarts = "on failure: restarts after 5 s, then restarts after 10 s, then restarts after 30 s; " \
                   "the count starts again after 86400 s without a failure"
        kept = {
            "restart on failure": restarts in status,
            "a delayed start": "starts with Windows (delayed: after the other automatic services)" in status,
        }
        if kept["restart on failure"]:
            kept["restart after serve ends with an error"] = "also when serve ends with an error" in status
        for setting, shown in kept.items():
            with self.subTest(setting):
                # Either the manager keeps it, or install says it did not.
                self.assertNotEqual(shown, setting in err, f"install said:\n{err}\nstatus:\n{status}")
        if not kept["restart on failure"]:
            self.assertIn("on failure: stays stopped (no restart is set)", status)
        print(f"(the service manager keeps: {kept})", file=sys.stderr)

        pid = int(re.search(r"running \(process (\d+)\)", status).group(1))
        code, out, err = self.wine.run("taskkill", "taskkill", "/F", "/PID", str(pid))
        self.assertEqual(code, 0, out + err)
        wait_for("the killed service's process to end", lambda: linux_processes_of_service() == [])
        if kept["restart on failure"]:
            wait_for("the restarted service", lambda: re.search(
                r"running \(process (?!%d\))\d+\)" % pid, self.host("status")[1]), deadline=60)
            self.assertIsNotNone(wait_for("/metrics after the restart", lambda: self.metrics(port)))
        else:
            code, out, _ = self.host("status")
            self.assertTrue(f"its process {pid} has ended" in out or "service hwsensors: stopped" in out, out)
            self.assertIsNone(self.metrics(port))
        code, out, err = self.host("uninstall")
        self.assertEqual(code, 0, out + err)
        self.wait_stopped(port, "uninstall after a kill", removed=True)
        self.assertEqual(self.host("status")[0], 11)

    def test_a_service_that_cannot_start_is_not_left_installed(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            missing = windows_path(os.path.join(self.work, "nowhere", "hwsensors.dll"))
            # serve's own exit code, and its reason from the service's log.
            cases = [
                ("port in use", ["--listen", f"127.0.0.1:{port}"], 8, f"port {port} is in use"),
                ("no module", ["--listen", f"127.0.0.1:{free_port()}", "--module", missing], 3, "nowhere"),
                ("not a sensor module", ["--listen", f"127.0.0.1:{free_port()}", "--module",
                                         "C:\\windows\\system32\\version.dll"], 5, "is not a sensor module"),
            ]
            for label, args, expected, reason in cases:
                with self.subTest(label):
                    code, out, err = self.host("install", *args)
                    self.assertEqual(code, expected, out + err)
                    self.assertIn("was not installed", err)
                    self.assertIn(reason, err)
                    self.assertEqual(self.host("status")[0], 11)
                    self.assertEqual(linux_processes_of_service(), [])

    def test_thresholds_that_cannot_be_used_leave_nothing_installed(self):
        # A bad line is refused at the prompt; a rule that names no sensor of
        # the producer is found as the service starts, said in its log, and
        # install gives serve's code for it.
        self.start_feed("45")
        module = windows_path(os.path.join(self.module_dir, "hwsensors.dll"))
        cases = [(label, config, [], 6, reason) for label, config, reason in UNUSABLE_THRESHOLDS] + [
            # --only as serve takes it: a name that no sensor has is serve's
            # usage error, found as the service starts.
            ("no such sensor for --only", "", ["--only", "CPUU"], 2, "--only 'CPUU': no source is named"),
        ]
        for label, config, more, expected, reason in cases:
            with self.subTest(label):
                with open(os.path.join(self.module_dir, "hwsensors.cfg"), "w", newline="") as f:
                    f.write(config)
                code, out, err = self.host("install", "--listen", f"127.0.0.1:{free_port()}", "--module", module,
                                           *more)
                self.assertEqual(code, expected, out + err)
                self.assertIn(reason, err)
                self.assertEqual(self.host("status")[0], 11)
                self.assertEqual(linux_processes_of_service(), [])

    def test_options_reach_the_service_as_given(self):
        # --wait with its number and an option between: each in the form
        # --name=value that serve reads back, in serve's order.
        self.start_feed("7", "fan0=900")
        port = free_port()
        code, out, err = self.host("install", "--history", "5", "--wait", "30", "--only", "Temp0", "--listen",
                                   f"127.0.0.1:{port}")
        self.assertEqual(code, 0, out + err)
        code, out, err = self.host("status")
        self.assertIn(f"service run --listen=127.0.0.1:{port} --wait=30 --history=5 --only=Temp0\n", out)
        status, body = http_get(f"http://127.0.0.1:{port}/api/sources")
        self.assertEqual(status, 200)
        self.assertIn(b'"historyMinutes":5', body)
        # --only reached the service's serve: the fan is not served.
        sources = [s["name"] for s in json.loads(body)["sources"]]
        self.assertEqual(sources, ["Temp0"])
        self.assertRegex(self.metrics(port), r'(?m)^hwsensors_sources\{kind="fan"\} 0$')

    def test_a_folder_whose_path_holds_percent_signs(self):
        # The service manager expands %NAME% of a variable in a service's
        # command: such a path is refused with the reason, and a '%' that
        # names no variable is installed and runs.
        def copy_to(name):
            folder = os.path.join(self.work, name)
            os.mkdir(folder)
            for file in ("sensorhost.exe", "hwsensors.dll"):
                shutil.copy(os.path.join(ARGS.bin, file), folder)
            return folder

        module = windows_path(os.path.join(copy_to("m %SystemRoot%"), "hwsensors.dll"))
        cases = [
            ("the program's folder", copy_to("bin %TEMP% x"), [], "%TEMP%"),
            ("the module's folder", ARGS.bin, ["--module", module], "%SystemRoot%"),
        ]
        for label, folder, more, named in cases:
            with self.subTest(label):
                code, out, err = self.wine.run("sensorhost", os.path.join(folder, "sensorhost.exe"), "service",
                                               "install", "--listen", f"127.0.0.1:{free_port()}", *more)
                self.assertEqual(code, 1, out + err)
                self.assertIn(f"holds {named}, which the service manager replaces with that variable's value", err)
                self.assertEqual(self.host("status")[0], 11, "a refused install left something installed")

        folder = copy_to("100% sure %not a variable%")
        port = free_port()
        code, out, err = self.wine.run("sensorhost", os.path.join(folder, "sensorhost.exe"), "service", "install",
                                       "--listen", f"127.0.0.1:{port}")
        self.assertEqual(code, 0, out + err)
        self.assertRegex(wait_for("/metrics from the service", lambda: self.metrics(port)), r"(?m)^hwsensors_up 0$")
        code, out, err = self.host("status")
        self.assertIn("100% sure %not a variable%", out)

    def test_refusals(self):
        cases = [
            (("status",), 11, "is not installed"),
            (("uninstall",), 11, "is not installed"),
            (("status", "--listen", "127.0.0.1:1"), 2, "takes no options"),
            (("uninstall", "--wait"), 2, "takes no options"),
            (("install", "--interval", "3"), 2, "--interval"),
            (("install", "--bogus"), 2, "bogus"),
            (("restart",), 2, "install, uninstall or status"),
            ((), 2, "install, uninstall or status"),
            (("install", "extra"), 2, "unexpected argument"),
            # From a prompt, "run" has no manager to talk to.
            (("run",), 2, "service run is for the service control manager"),
        ]
        for args, expected, says in cases:
            with self.subTest(args=args):
                code, out, err = self.host(*args)
                self.assertEqual(code, expected, out + err)
                self.assertIn(says, err)
        self.assertEqual(self.host("status")[0], 11, "a refused install left something installed")


def main():
    global ARGS
    ARGS, argv = script_arguments()
    ServiceUnderWine.args = ARGS
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
