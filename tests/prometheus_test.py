"""Prometheus and Alertmanager against the shipped examples and a live
"sensorhost serve".

    prometheus_test.py --examples DIR --shipped DIR [--bin DIR --wine WINE --arch x86|x64] [unittest args]

--examples is examples/prometheus of the source tree (LF line ends), --shipped
the package's copies of it (CR LF); the Alertmanager example of each is the
folder "alertmanager" beside it. The live cases need --bin: the build's
bin folder with sensorhost.exe, sensorfeed.exe and hwsensors.dll, run under
WINE with the WINEPREFIX of the environment. Python's standard library only.
"""
import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

from live_processes import WineProcesses, failed, free_port, http_get, wait_for, windows_path
from webhook_receiver import WebhookReceiver

ARGS = None
PROMTOOL = shutil.which("promtool") or "/usr/bin/promtool"
PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
AMTOOL = shutil.which("amtool") or "/usr/bin/amtool"
# Debian's name for the alertmanager program.
ALERTMANAGER = shutil.which("prometheus-alertmanager") or shutil.which("alertmanager") or \
    "/usr/bin/prometheus-alertmanager"

# The alerts of hwsensors.rules.yml.
ALERT_NAMES = ["HwsensorsExporterDown", "HwsensorsFanAboveThreshold", "HwsensorsFanBelowThreshold",
               "HwsensorsFanStopped", "HwsensorsProducerDown", "HwsensorsTemperatureAboveThreshold",
               "HwsensorsTemperatureBelowThreshold", "HwsensorsTemperatureHigh", "HwsensorsVoltageAboveThreshold",
               "HwsensorsVoltageBelowThreshold"]


def promtool(*args, stdin=None):
    return subprocess.run([PROMTOOL, *args], input=stdin, capture_output=True, timeout=120)


def amtool(*args, cwd=None):
    return subprocess.run([AMTOOL, *args], cwd=cwd, capture_output=True, timeout=120)


def die_with_the_test():
    """In a child before it runs its program: the system ends it when the
    test's process ends, also when CTest kills a test that timed out, which
    runs no tearDown."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def alertmanager_folder(prometheus_folder):
    return os.path.join(os.path.dirname(os.path.abspath(prometheus_folder)), "alertmanager")


class LiveCase(unittest.TestCase):
    """A work folder with its own copy of the module (so that a configuration
    file beside it is the test's alone) and the processes of the test."""

    def setUp(self):
        if not ARGS.bin:
            self.skipTest("no --bin: the live cases need the build")
        self.work = tempfile.mkdtemp(prefix="prometheus-test-")
        self.wine = WineProcesses(self.work, ARGS.wine, ARGS.arch)
        self.module_dir = os.path.join(self.work, "module")
        os.mkdir(self.module_dir)
        shutil.copy(os.path.join(ARGS.bin, "hwsensors.dll"), self.module_dir)
        self.module = windows_path(os.path.join(self.module_dir, "hwsensors.dll"))
        self.sensorhost = os.path.join(ARGS.bin, "sensorhost.exe")
        self.sensorfeed = os.path.join(ARGS.bin, "sensorfeed.exe")

    def tearDown(self):
        self.wine.stop_all()
        if failed(self):
            print(f"(work folder kept: {self.work})", file=sys.stderr)
            for name in sorted(os.listdir(self.work)):
                path = os.path.join(self.work, name)
                if os.path.isfile(path) and name.endswith((".err", ".out", ".log")):
                    with open(path, "rb") as f:
                        tail = f.read()[-3000:].decode("utf-8", "replace")
                    print(f"--- {name}:\n{tail}", file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def start_feed(self, *values, name="feed"):
        feed = self.wine.start(name, self.sensorfeed, "set", *values, "--interval", "100")
        wait_for("the feed to publish", lambda: "publishing" in self.wine.output(name) or feed.poll() is not None)
        self.assertIsNone(feed.poll(), f"the feed ended: {self.wine.output(name)}")
        return feed

    def start_serve(self, *extra, name="serve", module=None):
        """module: another copy of the module than the case's own (a
        configuration of its own); name: the process's, for its output."""
        serve = self.wine.start(name, self.sensorhost, "serve", "--listen", "127.0.0.1:0", "--module",
                                module or self.module, "--wait", "--interval", "200", *extra)

        def address():
            m = re.search(r"sensorhost: serving http://([^/\s]+)/", self.wine.output(name))
            return m.group(1) if m else (serve.poll() is not None and "ended")

        found = wait_for(f"{name} to say where it serves", address)
        self.assertNotEqual(found, "ended", f"{name} ended: {self.wine.output(name)}")
        return serve, f"http://{found}"


class ShippedExamples(unittest.TestCase):
    """promtool on the files the package ships, and on their source."""

    def folders(self):
        return [("source, LF", ARGS.examples), ("package, CR LF", ARGS.shipped)]

    def test_configuration_rules_and_their_tests_pass_promtool(self):
        for label, folder in self.folders():
            with self.subTest(label):
                for args, says in ((["check", "config", "prometheus.yml"], b"1 rule files found"),
                                   (["check", "rules", "hwsensors.rules.yml"], b"%d rules found" % len(ALERT_NAMES)),
                                   (["test", "rules", "hwsensors.rules.test.yml"], b"SUCCESS")):
                    r = subprocess.run([PROMTOOL, *args], cwd=folder, capture_output=True, timeout=120)
                    self.assertEqual(r.returncode, 0, f"promtool {' '.join(args)} in {folder}:\n"
                                     f"{r.stdout.decode()}{r.stderr.decode()}")
                    self.assertIn(says, r.stdout + r.stderr)

    def test_alertmanager_configuration_passes_amtool_and_routes_hwsensors_alerts_to_the_webhook(self):
        for label, folder in self.folders():
            folder = alertmanager_folder(folder)
            with self.subTest(label):
                r = amtool("check-config", "alertmanager.yml", cwd=folder)
                out = (r.stdout + r.stderr).decode()
                self.assertEqual(r.returncode, 0, out)
                self.assertIn("SUCCESS", out)
                self.assertNotIn("WARN", out.upper())
                # Every alert of the job reaches the webhook's receiver; other
                # jobs' alerts do not.
                cases = [([f"alertname={name}", "job=hwsensors", "instance=pc1:9184"], "hwsensors")
                         for name in ALERT_NAMES]
                cases.append((["alertname=NodeDown", "job=node", "instance=pc1:9100"], "everything-else"))
                for labels, receiver in cases:
                    r = amtool("config", "routes", "test", "--config.file=alertmanager.yml", *labels, cwd=folder)
                    self.assertEqual((r.returncode, r.stdout.decode().strip()), (0, receiver), " ".join(labels))

    def test_package_copies_have_windows_line_ends(self):
        for name in ("prometheus.yml", "hwsensors.rules.yml", "hwsensors.rules.test.yml", "targets/lab.yml",
                     "../alertmanager/alertmanager.yml"):
            with open(os.path.join(ARGS.shipped, name), "rb") as f:
                data = f.read()
            with self.subTest(name):
                self.assertIn(b"\r\n", data)
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "a line without CR")

    def test_a_broken_targets_file_fails_the_configuration_check(self):
        # The scrape configuration really reads targets/*.yml.
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "p")
            shutil.copytree(ARGS.examples, folder)
            with open(os.path.join(folder, "targets", "lab.yml"), "a") as f:
                f.write("- targets: [unclosed\n")
            r = subprocess.run([PROMTOOL, "check", "config", "prometheus.yml"], cwd=folder, capture_output=True)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn(b"targets/*.yml", r.stdout + r.stderr)

    def test_the_rule_tests_catch_a_rule_that_is_wrong(self):
        # Each edit keeps the rules valid and changes what one alert does;
        # the unit tests must notice every one.
        mutants = [
            ("producer down after one minute", "expr: hwsensors_up == 0\n        for: 2m",
             "expr: hwsensors_up == 0\n        for: 1m"),
            ("exporter down for every job", 'up{job="hwsensors"} == 0', "up == 0"),
            ("temperature after four minutes", "for: 5m", "for: 4m"),
            ("temperature at the threshold", "hwsensors_temperature_celsius > 85", "hwsensors_temperature_celsius >= 85"),
            ("fan without the producer", " and on (job, instance) hwsensors_up == 1", ""),
            ("fan slowing, not stopped", "hwsensors_fan_rpm == 0", "hwsensors_fan_rpm < 1000"),
            # A threshold of its own takes the sensor out of the fixed rule,
            # its upper threshold only, and that machine's only.
            ("fixed rule for every temperature", " unless on (instance, job, slot) hwsensors_temperature_max_celsius", ""),
            ("fixed rule spared by a lower threshold",
             "unless on (instance, job, slot) hwsensors_temperature_max_celsius",
             "unless on (instance, job, slot) (hwsensors_temperature_max_celsius or hwsensors_temperature_min_celsius)"),
            ("fixed rule spared by another machine's threshold",
             "unless on (instance, job, slot) hwsensors_temperature_max_celsius",
             "unless on (job, slot) hwsensors_temperature_max_celsius"),
            # Each sensor against its own threshold.
            ("temperature at its own threshold", "hwsensors_temperature_celsius > on", "hwsensors_temperature_celsius >= on"),
            ("temperature against its lower threshold",
             "> on (instance, job, slot) group_left hwsensors_temperature_max_celsius",
             "> on (instance, job, slot) group_left hwsensors_temperature_min_celsius"),
            ("temperature's threshold without its name and site",
             "> on (instance, job, slot) group_left hwsensors_temperature_max_celsius",
             "> on (instance, job, slot) hwsensors_temperature_max_celsius"),
            ("temperature above its threshold after one minute",
             "hwsensors_temperature_max_celsius\n        for: 2m", "hwsensors_temperature_max_celsius\n        for: 1m"),
            ("temperature below its threshold at once",
             "hwsensors_temperature_min_celsius\n        for: 2m", "hwsensors_temperature_min_celsius\n        for: 0m"),
            ("voltage above its lower threshold",
             "hwsensors_voltage_volts < on (instance, job, slot) group_left hwsensors_voltage_min_volts",
             "hwsensors_voltage_volts > on (instance, job, slot) group_left hwsensors_voltage_min_volts"),
            ("voltage above its threshold at once",
             "hwsensors_voltage_max_volts\n        for: 1m", "hwsensors_voltage_max_volts\n        for: 0m"),
            ("fan against its upper threshold",
             "< on (instance, job, slot) group_left hwsensors_fan_min_rpm",
             "< on (instance, job, slot) group_left hwsensors_fan_max_rpm"),
            ("fan above its threshold after two minutes",
             "hwsensors_fan_max_rpm\n        for: 1m", "hwsensors_fan_max_rpm\n        for: 2m"),
            ("fan's summary with the wrong threshold",
             'above its threshold of {{ with printf `hwsensors_fan_max_rpm',
             'above its threshold of {{ with printf `hwsensors_fan_min_rpm'),
            ("voltage's summary with another machine's threshold",
             "printf `hwsensors_voltage_min_volts{instance=%q, job=%q, slot=%q}` $labels.instance $labels.job",
             "printf `hwsensors_voltage_min_volts{instance!=%q, job=%q, slot=%q}` $labels.instance $labels.job"),
        ]
        with open(os.path.join(ARGS.examples, "hwsensors.rules.yml")) as f:
            rules = f.read()
        for label, old, new in mutants:
            with self.subTest(label), tempfile.TemporaryDirectory() as work:
                self.assertEqual(rules.count(old), 1, f"the rules no longer hold {old!r}")
                with open(os.path.join(work, "hwsensors.rules.yml"), "w") as f:
                    f.write(rules.replace(old, new))
                shutil.copy(os.path.join(ARGS.examples, "hwsensors.rules.test.yml"), work)
                self.assertEqual(promtool("check", "rules", os.path.join(work, "hwsensors.rules.yml")).returncode, 0)
                r = promtool("test", "rules", os.path.join(work, "hwsensors.rules.test.yml"))
                self.assertNotEqual(r.returncode, 0, f"the tests pass with {label}")


class PrometheusCase(LiveCase):
    """A real Prometheus with a copy of the shipped configuration and rules,
    scraping one serve every second."""

    def tearDown(self):
        # Before the work folder goes: Prometheus writes its TSDB as it ends.
        if getattr(self, "prometheus", None):
            self.stop_prometheus()
        super().tearDown()

    def start_prometheus(self, target, alertmanager=None, rules_in_seconds=False):
        """target: HOST:PORT, or a list of them, each an instance.
        alertmanager: HOST:PORT that the alerting block names, else no
        Alertmanager. rules_in_seconds: every "for:" of the rules in seconds
        (2m becomes 2s), so that an alert fires while a test waits."""
        config_dir = os.path.join(self.work, "prometheus")
        shutil.copytree(ARGS.examples, config_dir)
        os.remove(os.path.join(config_dir, "targets", "lab.yml"))
        with open(os.path.join(config_dir, "targets", "test.yml"), "w") as f:
            targets = [target] if isinstance(target, str) else target
            f.write(f"- targets: {json.dumps(targets)}\n  labels:\n    site: test\n")
        path = os.path.join(config_dir, "prometheus.yml")
        with open(path) as f:
            text = f.read()
        self.assertEqual(text.count("15s"), 3, "the shipped intervals moved: update this test")
        text = text.replace("scrape_interval: 15s", "scrape_interval: 1s").replace(
            "evaluation_interval: 15s", "evaluation_interval: 1s").replace("scrape_timeout: 5s", "scrape_timeout: 1s")
        self.assertEqual(text.count("            - localhost:9093\n"), 1, "the alerting block moved: update this test")
        if alertmanager:
            text = text.replace("            - localhost:9093\n", f"            - {alertmanager}\n")
        else:
            # Never whatever listens on the machine's own 9093.
            text = re.sub(r"(?ms)^alerting:\n.*?(?=^\S)", "", text)
        with open(path, "w") as f:
            f.write(text)
        if rules_in_seconds:
            rules_path = os.path.join(config_dir, "hwsensors.rules.yml")
            with open(rules_path) as f:
                rules, count = re.subn(r"(?m)^(\s+for: \d+)m$", r"\1s", f.read())
            self.assertEqual(count, len(ALERT_NAMES), "a rule without for: minutes: update this test")
            with open(rules_path, "w") as f:
                f.write(rules)
        port = free_port()
        log = open(os.path.join(self.work, "prometheus.log"), "wb")
        self.prometheus = subprocess.Popen(
            [PROMETHEUS, f"--config.file={path}", f"--storage.tsdb.path={os.path.join(self.work, 'tsdb')}",
             f"--web.listen-address=127.0.0.1:{port}"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=config_dir, preexec_fn=die_with_the_test)
        log.close()
        self.api = f"http://127.0.0.1:{port}/api/v1"

    def stop_prometheus(self):
        stop(self.prometheus)

    def api_get(self, path, **params):
        status, body = http_get(f"{self.api}/{path}?{urllib.parse.urlencode(params)}")
        if status != 200:
            self.assertIsNone(self.prometheus.poll(), "prometheus ended")
            return None
        return json.loads(body)["data"]

    def query(self, expr):
        """{slot or "": value} of an instant query's series."""
        data = self.api_get("query", query=expr)
        if data is None:
            return None
        return {s["metric"].get("slot", ""): s["value"][1] for s in data["result"]}

    def target_up(self, target):
        data = self.api_get("targets")
        if not data:
            return None
        for t in data["activeTargets"]:
            if t["labels"].get("instance") == target and t["health"] == "up":
                return t
        return None

    def rules_loaded(self):
        data = self.api_get("rules")
        return data and sorted(r["name"] for g in data["groups"] for r in g["rules"] if r["health"] == "ok")


def stop(process):
    """Ends a process of the test that is not a Windows one, as a service
    manager stops it, and waits for it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class PrometheusScrapesServe(PrometheusCase):
    """serve scraped every second while a feed starts, stops and starts
    again."""

    def test_prometheus_sees_the_feed_stop_and_start_again(self):
        feed = self.start_feed("temp0=45.5", "temp1=-3.25", "volt0=1.2", "fan0=2400")
        _, base = self.start_serve("--stale", "2")
        target = base[len("http://"):]
        self.start_prometheus(target)

        t = wait_for("the target to be up in /api/v1/targets", lambda: self.target_up(target))
        self.assertEqual(t["labels"]["job"], "hwsensors")
        self.assertEqual(t["labels"]["site"], "test", "the label of the targets file")

        wait_for("the published temperature",
                 lambda: self.query('hwsensors_temperature_celsius{slot="0"}') == {"0": "45.5"})
        self.assertEqual(self.query("hwsensors_temperature_celsius"), {"0": "45.5", "1": "-3.25"})
        self.assertEqual(self.query("hwsensors_fan_rpm"), {"0": "2400"})
        self.assertEqual(self.query("hwsensors_up"), {"": "1"})

        self.assertEqual(wait_for("the shipped rules evaluated", self.rules_loaded), ALERT_NAMES)

        self.wine.interrupt(feed)
        wait_for("hwsensors_up 0 once the feed stopped", lambda: self.query("hwsensors_up") == {"": "0"})
        # No sensor series while the producer is down: Prometheus marks them
        # stale at the first scrape without them.
        wait_for("the sensor series to go", lambda: self.query("hwsensors_temperature_celsius") == {})
        self.assertEqual(self.query("up"), {"": "1"}, "the exporter itself stays up")

        def producer_down_alert():
            data = self.api_get("alerts")
            return data and [a for a in data["alerts"]
                             if a["labels"]["alertname"] == "HwsensorsProducerDown"
                             and a["labels"]["instance"] == target]

        alert = wait_for("HwsensorsProducerDown to be pending", producer_down_alert)
        self.assertEqual(alert[0]["state"], "pending", "it waits two minutes before firing")

        self.start_feed("temp0=50.25", name="feed2")
        wait_for("hwsensors_up 1 with the feed back", lambda: self.query("hwsensors_up") == {"": "1"})
        wait_for("the new temperature", lambda: self.query('hwsensors_temperature_celsius{slot="0"}') == {"0": "50.25"})
        wait_for("the pending alert to go", lambda: producer_down_alert() == [])


# What the per-sensor case puts beside the module: temperature 0 gets a
# threshold of its own below its reading, temperature 1 none.
THRESHOLD_CONFIGURATION = "[TEMPS]\r\nTemp0=CPU package\r\nTemp1=GPU\r\n[Thresholds]\r\nCPU package>80\r\n"


def http_post_json(url, value, timeout=10):
    request = urllib.request.Request(url, data=json.dumps(value).encode("utf-8"), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as r:
        return r.status


class AlertmanagerCase:
    """A real Alertmanager with a copy of the shipped configuration, on a
    free loopback port, delivering to a webhook receiver of the test. The
    copy waits a second, not 30, before a group's first message, and tells
    of changes every second, not every five minutes; nothing else differs.
    Needs self.work."""

    def start_alertmanager(self):
        self.receiver = WebhookReceiver(os.path.join(self.work, "webhook.log"))
        folder = os.path.join(self.work, "alertmanager")
        shutil.copytree(alertmanager_folder(ARGS.examples), folder)
        path = os.path.join(folder, "alertmanager.yml")
        with open(path) as f:
            text = f.read()
        for old, new in (("group_wait: 30s", "group_wait: 1s"), ("group_interval: 5m", "group_interval: 1s"),
                         ("url: http://localhost:5001/hwsensors", f"url: {self.receiver.url}/hwsensors")):
            self.assertEqual(text.count(old), 1, f"the example no longer holds {old!r}: update this test")
            text = text.replace(old, new)
        with open(path, "w") as f:
            f.write(text)
        port = free_port()
        log = open(os.path.join(self.work, "alertmanager.log"), "wb")
        # An empty cluster address: no peers, and no port beyond its own.
        self.alertmanager = subprocess.Popen(
            [ALERTMANAGER, f"--config.file={path}", f"--storage.path={os.path.join(folder, 'data')}",
             f"--web.listen-address=127.0.0.1:{port}", "--cluster.listen-address="],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=folder, preexec_fn=die_with_the_test)
        log.close()
        self.alertmanager_address = f"127.0.0.1:{port}"
        ready = wait_for("Alertmanager to be ready", lambda: self.alertmanager.poll() is not None or
                         http_get(f"http://{self.alertmanager_address}/-/ready")[0] == 200)
        self.assertIsNone(self.alertmanager.poll(), "alertmanager ended")
        return ready and self.alertmanager_address

    def stop_alertmanager(self):
        if getattr(self, "alertmanager", None):
            stop(self.alertmanager)
        if getattr(self, "receiver", None):
            self.receiver.stop()

    def delivered(self, alertname, status="firing", **labels):
        """The (message, alert) pairs that the receiver got for an alert of
        that name and status whose labels include `labels`."""
        found = []
        for request in self.receiver.received():
            message = request["json"] or {}
            for alert in message.get("alerts", []):
                if alert["labels"].get("alertname") == alertname and alert["status"] == status and \
                        all(alert["labels"].get(k) == v for k, v in labels.items()):
                    found.append((message, alert))
        return found

    def delivered_names(self):
        return {a["labels"]["alertname"] for r in self.receiver.received() for a in (r["json"] or {}).get("alerts", [])}


class AlertsReachAWebhook(AlertmanagerCase, PrometheusCase):
    """serve, Prometheus with the shipped rules and the alerting block, and
    Alertmanager with the shipped routes: what the webhook gets. The rules'
    "for:" are seconds here, so that an alert fires within the test."""

    def tearDown(self):
        if getattr(self, "prometheus", None):
            self.stop_prometheus()
        self.stop_alertmanager()
        super().tearDown()

    def start_chain(self, feed_values):
        """Feed, serve, Alertmanager and Prometheus, up to the rules being
        evaluated and the Alertmanager known; serve's host:port."""
        feed = self.start_feed(*feed_values)
        _, base = self.start_serve("--stale", "2")
        target = base[len("http://"):]
        alertmanager = self.start_alertmanager()
        self.start_prometheus(target, alertmanager=alertmanager, rules_in_seconds=True)

        # The issue that started this: a Prometheus that knows no
        # Alertmanager shows alerts that nobody receives.
        def active_alertmanagers():
            data = self.api_get("alertmanagers")
            return data and [a["url"] for a in data["activeAlertmanagers"]]

        self.assertEqual(wait_for("Prometheus to know the Alertmanager", active_alertmanagers),
                         [f"http://{alertmanager}/api/v2/alerts"])
        wait_for("the target to be up", lambda: self.target_up(target))
        self.assertEqual(wait_for("the shipped rules evaluated", self.rules_loaded), ALERT_NAMES)
        return feed, target

    def test_the_producer_stopping_reaches_the_webhook_and_so_does_its_return(self):
        feed, target = self.start_chain(("temp0=45.5", "volt0=1.2", "fan0=2400"))
        self.wine.interrupt(feed)

        found = wait_for("HwsensorsProducerDown at the webhook",
                         lambda: self.delivered("HwsensorsProducerDown", instance=target))
        message, alert = found[0]
        self.assertEqual(message["receiver"], "hwsensors", "the route of the hwsensors job")
        self.assertEqual(message["groupLabels"], {"alertname": "HwsensorsProducerDown", "instance": target})
        self.assertEqual(alert["labels"], {"alertname": "HwsensorsProducerDown", "instance": target,
                                           "job": "hwsensors", "site": "test", "severity": "warning"})
        self.assertEqual(alert["annotations"]["summary"], f"No sensor readings from {target}")
        self.assertEqual(self.delivered_names(), {"HwsensorsProducerDown"}, "no other alert fired")

        self.start_feed("temp0=50.25", name="feed2")
        wait_for("the alert's end at the webhook (send_resolved)",
                 lambda: self.delivered("HwsensorsProducerDown", status="resolved", instance=target))
        self.assertEqual(self.delivered_names(), {"HwsensorsProducerDown"})

    def test_a_temperature_above_its_own_threshold_reaches_the_webhook_as_its_alert(self):
        with open(os.path.join(self.module_dir, "hwsensors.cfg"), "wb") as f:
            f.write(THRESHOLD_CONFIGURATION.encode("utf-8"))
        _, target = self.start_chain(("temp0=90", "temp1=90"))
        self.assertEqual(wait_for("serve's threshold in Prometheus",
                                  lambda: self.query("hwsensors_temperature_max_celsius")), {"0": "80"})

        found = wait_for("HwsensorsTemperatureAboveThreshold at the webhook",
                         lambda: self.delivered("HwsensorsTemperatureAboveThreshold", instance=target))
        message, alert = found[0]
        self.assertEqual(message["receiver"], "hwsensors")
        self.assertEqual(alert["labels"], {"alertname": "HwsensorsTemperatureAboveThreshold", "instance": target,
                                           "job": "hwsensors", "site": "test", "severity": "warning",
                                           "slot": "0", "name": "CPU package"})
        self.assertEqual(alert["annotations"]["summary"],
                         f"{target}: temperature 0 CPU package is at 90 °C, above its threshold of 80 °C")
        # The GPU has no threshold of its own: the fixed 85 fires for it,
        # and never for the CPU, whose own threshold stands.
        wait_for("HwsensorsTemperatureHigh for the GPU",
                 lambda: self.delivered("HwsensorsTemperatureHigh", instance=target, slot="1"))
        self.assertEqual(self.delivered("HwsensorsTemperatureHigh", slot="0"), [])
        self.assertEqual(self.delivered("HwsensorsTemperatureAboveThreshold", slot="1"), [])


class AlertmanagerExample(AlertmanagerCase, unittest.TestCase):
    """The shipped Alertmanager configuration alone, fed alerts through its
    API as Prometheus sends them."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="alertmanager-test-")

    def tearDown(self):
        self.stop_alertmanager()
        if failed(self):
            print(f"(work folder kept: {self.work})", file=sys.stderr)
            for name in ("alertmanager.log", "webhook.log"):
                path = os.path.join(self.work, name)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        print(f"--- {name}:\n{f.read()[-3000:].decode('utf-8', 'replace')}", file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def test_a_stopped_fan_holds_back_its_threshold_alert_and_other_jobs_reach_no_webhook(self):
        address = self.start_alertmanager()
        machine = {"job": "hwsensors", "instance": "pc1:9184"}
        alerts = [
            {"labels": dict(machine, alertname="HwsensorsFanStopped", slot="0", severity="critical")},
            {"labels": dict(machine, alertname="HwsensorsFanBelowThreshold", slot="0", severity="critical")},
            {"labels": dict(machine, alertname="HwsensorsFanBelowThreshold", slot="1", severity="critical")},
            {"labels": {"job": "node", "instance": "pc1:9100", "alertname": "NodeDown"}},
        ]
        self.assertEqual(http_post_json(f"http://{address}/api/v2/alerts", alerts), 200)

        wait_for("HwsensorsFanStopped at the webhook", lambda: self.delivered("HwsensorsFanStopped", slot="0"))
        found = wait_for("the threshold alert of the other fan",
                         lambda: self.delivered("HwsensorsFanBelowThreshold", slot="1"))
        self.assertEqual({a["labels"]["slot"] for _, a in found}, {"1"})
        self.assertEqual(self.delivered("HwsensorsFanBelowThreshold", slot="0"), [], "the stopped fan's, held back")

        status, body = http_get(f"http://{address}/api/v2/alerts")
        self.assertEqual(status, 200)
        states = {(a["labels"]["alertname"], a["labels"].get("slot")): a["status"] for a in json.loads(body)}
        self.assertEqual(states[("HwsensorsFanBelowThreshold", "0")]["state"], "suppressed")
        self.assertTrue(states[("HwsensorsFanBelowThreshold", "0")]["inhibitedBy"])
        self.assertEqual(states[("HwsensorsFanBelowThreshold", "1")]["state"], "active")
        # Each group's receiver: the other job's alert goes to the one that
        # delivers nothing.
        status, body = http_get(f"http://{address}/api/v2/alerts/groups")
        self.assertEqual(status, 200)
        receivers = {(g["labels"]["alertname"], g["receiver"]["name"]) for g in json.loads(body)}
        self.assertEqual(receivers, {("HwsensorsFanStopped", "hwsensors"), ("HwsensorsFanBelowThreshold", "hwsensors"),
                                     ("NodeDown", "everything-else")})


# Names for the 96 sources: what a configuration file in the wild holds.
# Quotes and backslashes (escaped in label values), characters of Western
# and Japanese code pages, ones that no ANSI code page has, and text that
# looks like the format itself.
AWKWARD_NAMES = [
    'CPU "package"', "C:\\sensors\\cpu", 'a\\"b', "trailing \\", "Température", "Lüfter vorn",
    "温度センサー", "Ωmega ☃ 🌡", "x} y{z=\"1\"", "# HELP me", "tab\there", "comma, and = sign",
    "", "plain", "ñandú", "Zürich",
]


class MetricsWithAwkwardNames(LiveCase):
    """/metrics of 96 sources whose configured names hold what label values
    must escape or convert; promtool's linter on the answer."""

    def write_configuration(self, thresholds=()):
        lines = []
        for section, key in (("TEMPS", "Temp"), ("VOLTS", "VIN"), ("FANS", "FAN")):
            lines.append(f"[{section}]")
            for slot in range(32):
                lines.append(f"{key}{slot}={AWKWARD_NAMES[slot % len(AWKWARD_NAMES)]}")
        if thresholds:
            lines.append("[Thresholds]")
            lines.extend(thresholds)
        # UTF-8 with Windows line ends, as Notepad saves it.
        with open(os.path.join(self.module_dir, "hwsensors.cfg"), "wb") as f:
            f.write("\r\n".join(lines).encode("utf-8") + b"\r\n")

    def test_promtool_finds_nothing_to_lint_in_96_awkward_sources(self):
        self.write_configuration()
        values = [f"temp{i}={20 + i}.5" for i in range(32)] + [f"volt{i}={i - 16}.125" for i in range(32)] + \
                 [f"fan{i}={i * 100}" for i in range(32)]
        self.start_feed(*values)
        _, base = self.start_serve()

        def metrics():
            status, body = http_get(base + "/metrics")
            return body if status == 200 and b"hwsensors_up 1" in body and b"hwsensors_fan_rpm{" in body else None

        body = wait_for("/metrics with the feed's sources", metrics)
        if os.environ.get("HWTEST_SHOW_METRICS"):
            sys.stderr.write(body.decode("utf-8", "replace"))
        text = body.decode("utf-8")  # strict: a byte that is not UTF-8 fails here

        r = promtool("check", "metrics", stdin=body)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, b""), "promtool check metrics")

        series = re.findall(r'^(hwsensors_(?:temperature_celsius|voltage_volts|fan_rpm))\{([^\n]*)\} (\S+)$',
                            text, re.M)
        self.assertEqual(len(series), 96, text)
        for kind in ("temperature", "voltage", "fan"):
            self.assertRegex(text, rf'(?m)^hwsensors_sources\{{kind="{kind}"\}} 32$')

        # Every label set reads back to the names that /api/sources gives,
        # which come from the same catalogue unescaped.
        status, body = http_get(base + "/api/sources")
        self.assertEqual(status, 200)
        api = {(s["kind"], s["slot"]): s["name"] for s in json.loads(body)["sources"]}
        kinds = {"hwsensors_temperature_celsius": "temperature", "hwsensors_voltage_volts": "voltage",
                 "hwsensors_fan_rpm": "fan"}
        seen = set()
        for metric, labels, _ in series:
            parsed = dict(parse_labels(labels))
            slot = int(parsed["slot"])
            seen.add((kinds[metric], slot))
            expected = api[(kinds[metric], slot)]
            self.assertEqual(parsed.get("name", ""), expected.replace("\t", " "), f"{metric} slot {slot}")
        self.assertEqual(len(seen), 96)
        # A name that the code page holds comes through as written, in UTF-8
        # (the others with "?" for what it lacks, and still UTF-8).
        code_page = "cp932" if os.environ.get("LANG", "").startswith("ja_JP") else "cp1252"
        labels = {dict(parse_labels(labels)).get("name", "") for _, labels, _ in series}
        whole = [n for n in AWKWARD_NAMES if n and can_encode(n, code_page)]
        self.assertGreaterEqual(len([n for n in whole if not n.isascii()]), 1, "no non-ASCII case in this code page")
        for name in whole:
            self.assertIn(name.replace("\t", " "), labels, code_page)
        self.assertIn('name="CPU \\"package\\""', text)
        self.assertIn('name="C:\\\\sensors\\\\cpu"', text)
        self.assertIn('name="trailing \\\\"', text)
        self.assertIn('name="tab here"', text, "a tab becomes a space")
        # An empty name is left out, not given as name="".
        self.assertNotIn('name=""', text)
        self.assertRegex(text, r'(?m)^hwsensors_temperature_celsius\{slot="12"\} 32\.5$')

    def test_promtool_finds_nothing_to_lint_in_the_thresholds_of_96_awkward_sources(self):
        # Every sensor by its key (the names repeat): one bound or two, some
        # alarms holding and some not, so that every family has samples.
        rules = []
        for slot in range(32):
            rules.append(f"Temp{slot}>{20 + slot + (1 if slot % 2 else -1)}")
            rules.append(f"VIN{slot}<{slot - 16}" if slot % 3 else f"VIN{slot}>{slot - 16}")
            if slot % 4 == 0:
                rules.append(f"VIN{slot}<{slot - 20} hold 5")
            rules.append(f"FAN{slot}<{slot * 100 + 50} margin 10" if slot % 2 else f"FAN{slot}>{slot * 100 + 50}")
        self.write_configuration(rules)
        values = [f"temp{i}={20 + i}.5" for i in range(32)] + [f"volt{i}={i - 16}.125" for i in range(32)] + \
                 [f"fan{i}={i * 100}" for i in range(32)]
        self.start_feed(*values)
        _, base = self.start_serve()

        def metrics():
            status, body = http_get(base + "/metrics")
            return body if status == 200 and b"hwsensors_up 1" in body and b"hwsensors_alarm{" in body else None

        body = wait_for("/metrics with the thresholds", metrics)
        r = promtool("check", "metrics", stdin=body)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, b""), "promtool check metrics")
        text = body.decode("utf-8")
        families = {}
        for metric, labels, value in re.findall(r'^(hwsensors_[a-z_]+)\{([^\n]*)\} (\S+)$', text, re.M):
            families.setdefault(metric, []).append((dict(parse_labels(labels)), value))
        # VIN slots: 21 with a < (slot % 3), 11 with a > (slot % 3 == 0), of
        # which those with slot % 4 == 0 (0, 12, 24) have a < as well.
        expected = {"hwsensors_temperature_max_celsius": 32, "hwsensors_voltage_min_volts": 21 + 3,
                    "hwsensors_voltage_max_volts": 11, "hwsensors_fan_min_rpm": 16, "hwsensors_fan_max_rpm": 16,
                    "hwsensors_alarm": 96}
        for metric, count in expected.items():
            self.assertEqual(len(families.get(metric, [])), count, metric)
        self.assertNotIn("hwsensors_temperature_min_celsius", families)
        # A reading of 20+slot.5 breaks ">20+slot-1" (even slots) only; a fan
        # of slot*100 breaks "<slot*100+50" (odd slots) only.
        alarms = {(l["kind"], int(l["slot"])): v for l, v in families["hwsensors_alarm"]}
        for slot in range(32):
            self.assertEqual(alarms[("temperature", slot)], "0" if slot % 2 else "1", f"Temp{slot}")
            self.assertEqual(alarms[("fan", slot)], "1" if slot % 2 else "0", f"FAN{slot}")
        # Each bound under the same labels as its sensor's reading.
        readings = {int(l["slot"]): l.get("name") for l, _ in families["hwsensors_temperature_celsius"]}
        for labels, _ in families["hwsensors_temperature_max_celsius"]:
            self.assertEqual(labels.get("name"), readings[int(labels["slot"])])


def can_encode(text, code_page):
    try:
        text.encode(code_page)
        return True
    except UnicodeEncodeError:
        return False


def parse_labels(text):
    """The (name, value) pairs of a label set, escapes undone, strictly: any
    other escape or a stray quote fails."""
    pos = 0
    while pos < len(text):
        m = re.match(r'([a-zA-Z_][a-zA-Z0-9_]*)="', text[pos:])
        if not m:
            raise AssertionError(f"bad label set at {pos}: {text!r}")
        pos += m.end()
        value = []
        while text[pos] != '"':
            if text[pos] == "\\":
                escape = text[pos + 1]
                if escape not in '\\"n':
                    raise AssertionError(f"escape \\{escape} in {text!r}")
                value.append({"\\": "\\", '"': '"', "n": "\n"}[escape])
                pos += 2
            else:
                value.append(text[pos])
                pos += 1
        yield m.group(1), "".join(value)
        pos += 1
        if pos < len(text):
            if text[pos] != ",":
                raise AssertionError(f"no comma at {pos}: {text!r}")
            pos += 1


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--examples", required=True)
    parser.add_argument("--shipped", required=True)
    parser.add_argument("--bin")
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--arch", default="x86")
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = ARGS.bin and os.path.abspath(ARGS.bin)
    missing = [p for p in (PROMTOOL, PROMETHEUS, AMTOOL, ALERTMANAGER) if not os.access(p, os.X_OK)]
    if missing:
        sys.exit(f"{', '.join(missing)} missing: Debian's prometheus and prometheus-alertmanager packages have them"
                 " (./run test installs them)")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
