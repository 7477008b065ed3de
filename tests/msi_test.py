"""hwsensors.msi under Wine's msiexec: install with the service (LISTEN),
an upgrade over an older build, uninstall; the files, the service and
/metrics at each step, and the user's configuration file kept.

    msi_test.py --build DIR --cmake CMAKE --wine WINE --arch x86|x64 [unittest args]

The MSI is made here, as ./run package makes it (packaging/make_msi.py),
from this build tree's installed files: one of this version, and an older
one (0.0.1) holding a file that the newer lacks. The service listens on
127.0.0.1 and a free port: a LISTEN of 0.0.0.0 would open it to the network.
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from live_processes import WineProcesses, failed, free_port, http_get, wait_for, windows_path

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_MSI = os.path.join(HERE, "..", "packaging", "make_msi.py")


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"(?m)^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", f.read()).group(1)


class MsiUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="msi-test-")
        tree = os.path.join(cls.work, "tree")
        subprocess.run([ARGS.cmake, "--install", ARGS.build, "--prefix", tree], check=True,
                       stdout=subprocess.DEVNULL)
        cls.version = project_version(ARGS.build)
        cls.msi = os.path.join(cls.work, "hwsensors.msi")
        subprocess.run([sys.executable, MAKE_MSI, "--tree", tree, "--version", cls.version, "--out", cls.msi],
                       check=True)
        with open(os.path.join(tree, "only-in-the-old-build.txt"), "w") as f:
            f.write("removed by the upgrade\n")
        cls.old_msi = os.path.join(cls.work, "hwsensors-old.msi")
        subprocess.run([sys.executable, MAKE_MSI, "--tree", tree, "--version", "0.0.1", "--out", cls.old_msi],
                       check=True)
        shutil.rmtree(tree)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.wine = WineProcesses(self.work, ARGS.wine, ARGS.arch)
        self.folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", "Program Files (x86)", "hwsensors")
        self.tools = os.path.join(self.folder, ARGS.arch)
        # What an aborted run left behind, of any build: each build has a
        # product code of its own.
        for product in self.installed_products():
            self.msiexec("/x", product)

    def tearDown(self):
        self.msiexec("/x", self.msi)
        self.wine.stop_all()
        if failed(self):
            print(f"(work folder kept: {self.work})", file=sys.stderr)

    def msiexec(self, *args):
        """msiexec's exit code; under Wine only its low byte (1603 is 67)."""
        converted = [windows_path(a) if a.endswith(".msi") else a for a in args]
        log = windows_path(os.path.join(self.work, "msiexec.log"))
        # No menu entries of the machine's own desktop for the shortcuts.
        return self.wine.run("msiexec", "msiexec", *converted, "/qn", "/l*v", log, timeout=300,
                             env={"WINEDLLOVERRIDES": "winemenubuilder.exe=d"})[0]

    def guide_shortcuts(self):
        """The Start menu's shortcuts to the guide: the common menu, as
        Windows resolves it for a per-machine package, or the user's, where
        Wine's msiexec puts it."""
        root = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        menus = [os.path.join(root, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs"),
                 os.path.join(root, "users", os.environ.get("USER", "root"), "AppData", "Roaming", "Microsoft",
                              "Windows", "Start Menu", "Programs")]
        return [os.path.join(menu, "hwsensors", "hwsensors guide.lnk") for menu in menus
                if os.path.exists(os.path.join(menu, "hwsensors", "hwsensors guide.lnk"))]

    def sc_state(self):
        _, out, _ = self.wine.run("sc", "sc", "query", "hwsensors")
        state = re.search(r"STATE\s*:\s*\d+\s+(\w+)", out)
        return state.group(1) if state else None

    def metrics(self, port):
        status, body = http_get(f"http://127.0.0.1:{port}/metrics", timeout=5)
        return body.decode("utf-8", "replace") if status == 200 else None

    def uninstall_entries(self):
        """(product code, version) of each hwsensors product installed."""
        _, out, _ = self.wine.run("reg", "reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                                  "/s", "/reg:32")
        return re.findall(r"Uninstall\\(\{[0-9A-F-]+\})\r?\n(?:[^\n]+\n)*?\s+DisplayName\s+REG_SZ\s+hwsensors (\S+)",
                          out)

    def installed_version(self):
        return [version for _, version in self.uninstall_entries()]

    def installed_products(self):
        return [code for code, _ in self.uninstall_entries()]

    def test_install_upgrade_uninstall(self):
        port = free_port()
        self.assertEqual(self.msiexec("/i", self.old_msi, f"LISTEN=127.0.0.1:{port}"), 0)
        self.assertTrue(os.path.exists(os.path.join(self.folder, "only-in-the-old-build.txt")))
        self.assertEqual(self.sc_state(), "RUNNING")
        self.assertRegex(wait_for("/metrics from the old build's service", lambda: self.metrics(port)),
                         r"(?m)^hwsensors_up 0$")
        # The user's configuration, made beside the module after the install.
        config = os.path.join(self.tools, "hwsensors.cfg")
        with open(config, "wb") as f:
            f.write(b"[TEMPS]\r\nTemp0=CPU\r\n")

        # The upgrade, without LISTEN: the older product goes (its service
        # with it), this one comes with the service as it was; a file only
        # the old one had is gone.
        self.assertEqual(self.msiexec("/i", self.msi), 0)
        self.assertEqual(self.installed_version(), [self.version])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "only-in-the-old-build.txt")))
        self.assertEqual(self.sc_state(), "RUNNING")
        self.assertIsNotNone(wait_for("/metrics after the upgrade", lambda: self.metrics(port)))
        feed = self.wine.start("feed", os.path.join(self.tools, "sensorfeed.exe"), "set", "temp0=33.5")
        self.assertRegex(wait_for("the feed's reading from the installed service", lambda: re.search(
            r'(?m)^hwsensors_temperature_celsius\{slot="0",name="CPU"\} 33\.5$', self.metrics(port) or "")).string,
                         r"hwsensors_up 1")
        self.wine.interrupt(feed)
        code, out, err = self.wine.run("status", os.path.join(self.tools, "sensorhost.exe"), "service", "status")
        self.assertEqual(code, 0, out + err)
        self.assertIn(f"Program Files (x86)\\hwsensors\\{ARGS.arch}\\sensorhost.exe\" service run "
                      f"--listen=127.0.0.1:{port} --wait", out)
        with open(config, "rb") as f:
            self.assertEqual(f.read(), b"[TEMPS]\r\nTemp0=CPU\r\n", "the upgrade changed the user's file")

        shortcuts = self.guide_shortcuts()
        self.assertEqual(len(shortcuts), 1, "the Start menu's shortcut to the guide")
        with open(shortcuts[0], "rb") as f:
            self.assertIn(b"\\Program Files (x86)\\hwsensors\\README.txt", f.read(), "the shortcut's target")
        for file in ["README.txt", "include/hwsensors.h"] + [
                f"{ARGS.arch}/{name}" for name in ("hwsensors.dll", "hwsensors.sample.cfg", "sensorhost.exe",
                                                   "sensorhostw.exe", "sensorfeed.exe")]:
            self.assertTrue(os.path.exists(os.path.join(self.folder, file)), file)

        # Uninstall: the service stopped and removed, the program's files
        # gone, the user's file kept.
        self.assertEqual(self.msiexec("/x", self.msi), 0)
        self.assertIsNone(self.sc_state())
        with socket.socket() as s:
            self.assertNotEqual(s.connect_ex(("127.0.0.1", port)), 0, "the port still answers after uninstall")
        left = sorted(os.path.relpath(os.path.join(d, f), self.folder)
                      for d, _, files in os.walk(self.folder) for f in files)
        self.assertEqual(left, [os.path.join(ARGS.arch, "hwsensors.cfg")])
        self.assertEqual(self.installed_version(), [])
        self.assertEqual(self.guide_shortcuts(), [])
        for shortcut in shortcuts:
            self.assertFalse(os.path.exists(os.path.dirname(shortcut)), "the Start menu's folder stays")

    def test_without_listen_no_service(self):
        self.assertEqual(self.msiexec("/i", self.old_msi), 0)
        self.assertTrue(os.path.exists(os.path.join(self.tools, "sensorhost.exe")))
        self.assertIsNone(self.sc_state(), "a service without LISTEN")
        # The same package again, now with LISTEN, would only repair its
        # files: refused (1603), rather than taking LISTEN silently, as it
        # did, while Wine's msiexec kept it for the next upgrade, which then
        # set up a service nobody asked for.
        self.assertNotEqual(self.msiexec("/i", self.old_msi, f"LISTEN=127.0.0.1:{free_port()}"), 0)
        self.assertIsNone(self.sc_state(), "LISTEN given to the installed package")
        self.assertEqual(self.msiexec("/i", self.msi), 0)
        self.assertEqual(self.installed_version(), [self.version])
        self.assertIsNone(self.sc_state(), "a service after an upgrade without LISTEN")
        self.assertEqual(self.msiexec("/x", self.msi), 0)
        self.assertFalse(os.path.exists(os.path.join(self.tools, "sensorhost.exe")))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--arch", default="x86")
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
