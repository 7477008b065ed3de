"""The Grafana dashboard of examples/grafana: its file, as far as Grafana's
published dashboard model allows a check without Grafana, and every query
of every panel against a real Prometheus scraping two live "sensorhost
serve" as two machines.

    grafana_test.py --dashboard FILE --examples DIR [--bin DIR --wine WINE --arch x86|x64] [unittest args]

--examples is examples/prometheus, whose configuration the Prometheus of the
live case runs (as prometheus_test.py runs it); the live case needs --bin.
Grafana does not run here: what Grafana does with a query before it sends
it (the variables replaced) is done here as its Prometheus data source does
it. Python's standard library only.
"""
import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import prometheus_test
from live_processes import http_get, wait_for, windows_path

ARGS = None

# Grafana's dashboard model (schemaVersion) of Grafana 10 and 11, whose
# migrations leave a model of 39 as it is.
SCHEMA_VERSIONS = range(36, 40)
# Panels that ship with Grafana: nothing to install before the import.
CORE_PANELS = {"row", "table", "stat", "gauge", "timeseries", "state-timeline"}
DATASOURCE = {"type": "prometheus", "uid": "${datasource}"}
GRID_COLUMNS = 24
# What Grafana itself defines; a dashboard defines the others.
BUILTIN_VARIABLES = {"__interval", "__interval_ms", "__rate_interval", "__range", "__range_s", "__range_ms",
                     "__all", "__auto", "__name", "__from", "__to", "__dashboard", "__user", "__org", "__series",
                     "__field", "__value", "__data", "__cell", "timeFilter"}
# Every metric serve exports (common/exposition.*, common/threshold_metrics.*)
# and Prometheus's own of each target.
SERVE_METRICS = {"hwsensors_up", "hwsensors_readings_unchanged_seconds", "hwsensors_build_info",
                 "hwsensors_sources", "hwsensors_temperature_celsius", "hwsensors_voltage_volts",
                 "hwsensors_fan_rpm", "hwsensors_temperature_max_celsius", "hwsensors_temperature_min_celsius",
                 "hwsensors_voltage_max_volts", "hwsensors_voltage_min_volts", "hwsensors_fan_max_rpm",
                 "hwsensors_fan_min_rpm", "hwsensors_alarm"}
PROMETHEUS_METRICS = {"up"}
INSTANCE_MATCHER = 'instance=~"$instance"'
# What Grafana puts for its interval variables, at a range of an hour on a
# panel some 1000 pixels wide and a scrape every 15 s.
INTERVALS = {"$__rate_interval": "60s", "$__interval": "15s", "${__interval}": "15s", "$__range": "1h"}


def no_duplicate_keys(pairs):
    keys = [k for k, _ in pairs]
    duplicated = sorted({k for k in keys if keys.count(k) > 1})
    if duplicated:
        raise ValueError(f"duplicate keys {duplicated}")
    return dict(pairs)


def refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def load_dashboard(path):
    with open(path, "rb") as f:
        data = f.read()
    # Grafana's import takes pasted text as JSON.parse does: no byte-order
    # mark, no NaN; the file is UTF-8.
    if data.startswith(b"\xef\xbb\xbf"):
        raise ValueError("a byte-order mark")
    return json.loads(data.decode("utf-8"), object_pairs_hook=no_duplicate_keys, parse_constant=refuse_constant)


def all_panels(dashboard):
    """Every panel, those of collapsed rows too."""
    for panel in dashboard["panels"]:
        yield panel
        yield from panel.get("panels", [])


def queries(dashboard):
    """(panel title, refId, expr) of every query."""
    for panel in all_panels(dashboard):
        for target in panel.get("targets", []):
            yield panel["title"], target["refId"], target["expr"]


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for v in value.values():
            yield from strings(v)
    elif isinstance(value, list):
        for v in value:
            yield from strings(v)


def grafana_regex(values):
    """What Grafana's Prometheus data source puts for a multi-value
    variable inside a =~ matcher: each value's regex characters escaped
    twice (once for the regex, once for the string of PromQL), and two or
    more values as (a|b)."""
    escaped = [re.sub(r"[$^*{}\[\]'+?.()|]", lambda m: "\\\\" + m.group(0), v.replace("\\", "\\\\\\\\"))
               for v in values]
    return escaped[0] if len(escaped) == 1 else "(" + "|".join(escaped) + ")"


def substitute(expr, instances):
    for name, value in INTERVALS.items():
        expr = expr.replace(name, value)
    return expr.replace("$instance", grafana_regex(instances))


class DashboardFile(unittest.TestCase):
    """The file as Grafana's import reads it. There is no published JSON
    Schema of the whole dashboard model: what is checked is what the model's
    documentation states and what an import needs."""

    @classmethod
    def setUpClass(cls):
        cls.dashboard = load_dashboard(ARGS.dashboard)

    def test_the_model_grafana_imports(self):
        d = self.dashboard
        self.assertIn(d["schemaVersion"], SCHEMA_VERSIONS)
        self.assertIsNone(d.get("id"), "an id would name a dashboard of the exporting Grafana")
        self.assertRegex(d["uid"], r"^[A-Za-z0-9_-]{1,40}$")
        self.assertTrue(d["title"])
        self.assertIsInstance(d["version"], int)
        self.assertEqual(set(d["time"]), {"from", "to"})
        # No "export for sharing" placeholders: the data source is a variable.
        self.assertNotIn("__inputs", d)
        self.assertFalse([s for s in strings(d) if "${DS_" in s])

    def test_panel_ids_are_unique_and_the_grid_holds_every_panel_once(self):
        ids = [p["id"] for p in all_panels(self.dashboard)]
        self.assertTrue(all(isinstance(i, int) for i in ids), ids)
        self.assertEqual(len(ids), len(set(ids)), f"ids used twice: {ids}")
        taken = {}
        for panel in self.dashboard["panels"]:
            g = panel["gridPos"]
            with self.subTest(panel["title"]):
                self.assertEqual(set(g), {"h", "w", "x", "y"})
                self.assertTrue(all(isinstance(v, int) for v in g.values()), g)
                self.assertGreaterEqual(g["x"], 0)
                self.assertGreaterEqual(g["y"], 0)
                self.assertGreaterEqual(g["w"], 1)
                self.assertGreaterEqual(g["h"], 1)
                self.assertLessEqual(g["x"] + g["w"], GRID_COLUMNS)
                for x in range(g["x"], g["x"] + g["w"]):
                    for y in range(g["y"], g["y"] + g["h"]):
                        self.assertNotIn((x, y), taken, f"overlaps {taken.get((x, y))}")
                        taken[(x, y)] = panel["title"]

    def test_every_panel_is_grafanas_own_and_queries_the_data_source_variable(self):
        for panel in all_panels(self.dashboard):
            with self.subTest(panel["title"]):
                self.assertIn(panel["type"], CORE_PANELS)
                if panel["type"] == "row":
                    self.assertNotIn("targets", panel)
                    continue
                self.assertEqual(panel["datasource"], DATASOURCE)
                refs = [t["refId"] for t in panel["targets"]]
                self.assertTrue(refs, "a panel without a query")
                self.assertEqual(len(refs), len(set(refs)))
                for target in panel["targets"]:
                    self.assertEqual(target.get("datasource", DATASOURCE), DATASOURCE)
                    self.assertTrue(target["expr"].strip())

    def test_the_variables_a_fleet_needs(self):
        variables = {v["name"]: v for v in self.dashboard["templating"]["list"]}
        self.assertEqual(set(variables), {"datasource", "instance"})
        ds = variables["datasource"]
        self.assertEqual((ds["type"], ds["query"]), ("datasource", "prometheus"))
        instance = variables["instance"]
        self.assertEqual(instance["type"], "query")
        self.assertEqual(instance["datasource"], DATASOURCE)
        query = instance["query"] if isinstance(instance["query"], str) else instance["query"]["query"]
        self.assertEqual(query, "label_values(hwsensors_up, instance)")
        self.assertTrue(instance["multi"] and instance["includeAll"])
        self.assertNotIn("allValue", instance, "All is every machine found, as (a|b)")
        # Looked up again when the time range changes, so that a machine
        # added to the fleet appears; no machine's name stored.
        self.assertIn(instance["refresh"], (1, 2))
        self.assertEqual(instance["options"], [])
        self.assertEqual(instance["current"].get("value"), ["$__all"])

    def test_every_variable_referenced_is_defined(self):
        defined = {v["name"] for v in self.dashboard["templating"]["list"]}
        used = set()
        for text in strings(self.dashboard):
            for m in re.finditer(r"\$\{(\w+)(?::[^}]*)?\}|\[\[(\w+)\]\]|\$(\w+)", text):
                used.add(next(g for g in m.groups() if g))
        self.assertEqual(used - defined - BUILTIN_VARIABLES, set())
        self.assertEqual(defined - used, set(), "a variable that nothing uses")

    def test_every_selector_is_the_instance_variables_and_names_a_metric_serve_exports(self):
        for title, ref, expr in queries(self.dashboard):
            with self.subTest(f"{title} {ref}"):
                metrics = list(selectors(expr))
                self.assertTrue(metrics, expr)
                for name, braces in metrics:
                    self.assertIn(name, SERVE_METRICS | PROMETHEUS_METRICS, expr)
                    matchers = [s.strip() for s in braces[1:-1].split(",") if s.strip()]
                    self.assertIn(INSTANCE_MATCHER, matchers, f"{name}{braces} in {expr}")
                    self.assertEqual([s for s in matchers if s.startswith("instance")], [INSTANCE_MATCHER])
        # Nor any address or port anywhere in the file.
        self.assertFalse([s for s in strings(self.dashboard) if re.search(r"\d+\.\d+\.\d+\.\d+|:\d{2,5}\b", s)])

    def test_grafanas_escaping_as_this_test_does_it(self):
        # The substitution that the live case relies on, as Grafana's data
        # source makes it for a variable of several values.
        self.assertEqual(grafana_regex(["127.0.0.1:9184"]), r"127\\.0\\.0\\.1:9184")
        self.assertEqual(grafana_regex(["a.b:1", "c:2"]), r"(a\\.b:1|c:2)")
        self.assertEqual(substitute('up{instance=~"$instance"}[$__rate_interval]', ["h:1"]), 'up{instance=~"h:1"}[60s]')


def first_expr(d, old, new):
    for panel in all_panels(d):
        for target in panel.get("targets", []):
            if old in target["expr"]:
                target["expr"] = target["expr"].replace(old, new, 1)
                return
    raise AssertionError(f"no query holds {old!r}")


def panel_titled(d, title):
    return next(p for p in all_panels(d) if p["title"] == title)


# Each edit makes a dashboard that an import takes and that is wrong for a
# fleet; the checks must catch every one.
MUTANTS = [
    ("an instance written in", lambda d: first_expr(d, INSTANCE_MATCHER, 'instance="pc1:9184"'), None),
    ("a selector without the instance", lambda d: first_expr(d, 'hwsensors_fan_rpm{instance=~"$instance"}',
                                                             "hwsensors_fan_rpm"), None),
    ("a metric misspelt", lambda d: first_expr(d, "hwsensors_temperature_celsius", "hwsensors_temperature_celcius"),
     None),
    ("a variable nobody defines", lambda d: first_expr(d, INSTANCE_MATCHER, INSTANCE_MATCHER + ',job=~"$job"'), None),
    ("a data source of the exporting Grafana",
     lambda d: panel_titled(d, "Fans now").update(datasource={"type": "prometheus", "uid": "P1809F7CD0C75ACF3"}),
     None),
    ("a panel over another", lambda d: panel_titled(d, "Fans now")["gridPos"].update(y=0), None),
    ("a panel beyond 24 columns", lambda d: panel_titled(d, "Fans now")["gridPos"].update(x=20), None),
    ("an id twice", lambda d: panel_titled(d, "Fans now").update(id=panel_titled(d, "Fleet")["id"]), None),
    ("a key twice", None, ('"refresh": "30s",', '"refresh": "30s", "refresh": "1m",')),
    # As Notepad may save it: JSON.parse, which takes the text pasted into
    # Grafana's import, refuses it (RFC 8259 lets a parser do so).
    ("a byte-order mark", None, ("", "\ufeff")),
]


class DashboardFileMutants(unittest.TestCase):
    """DashboardFile's checks on broken copies of the dashboard."""

    def test_the_checks_catch_a_dashboard_that_is_wrong(self):
        with open(ARGS.dashboard, encoding="utf-8") as f:
            text = f.read()
        for label, edit, text_edit in MUTANTS:
            with self.subTest(label), tempfile.TemporaryDirectory() as work:
                if edit:
                    d = json.loads(text)
                    edit(d)
                    mutant = json.dumps(d, indent=2)
                else:
                    old, new = text_edit
                    if old:
                        self.assertEqual(text.count(old), 1, f"the dashboard no longer holds {old!r}")
                        mutant = text.replace(old, new, 1)
                    else:
                        mutant = new + text
                path = os.path.join(work, "mutant.json")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(mutant)
                r = subprocess.run([sys.executable, os.path.abspath(__file__), "--dashboard", path, "--examples",
                                    ARGS.examples, "DashboardFile"], capture_output=True, timeout=120)
                # A failed check, or a file that does not load at all.
                self.assertNotEqual(r.returncode, 0, f"the checks pass with {label}")


# The words of PromQL besides metric names, and the label names of by (...).
PROMQL_WORDS = {"by", "without", "on", "ignoring", "group_left", "group_right", "or", "and", "unless", "bool",
                "offset", "sum", "min", "max", "avg", "count", "group", "stddev", "stdvar", "topk", "bottomk",
                "quantile", "count_values", "instance", "job", "slot", "name", "kind", "site"}


def selectors(expr):
    """(metric name, "{matchers}" or "{}") of each series selector of a
    query: a name that is no word of PromQL, no function (a name before
    "("), no label name inside braces and no text of a string."""
    for m in re.finditer(r'(?<![\w$:"])([a-zA-Z_:][\w:]*)(?![\w:])', expr):
        before, rest = expr[:m.start()], expr[m.end():]
        if m.group(1) in PROMQL_WORDS or rest.lstrip().startswith("(") or before.count("{") > before.count("}") \
                or before.count('"') % 2:
            continue
        braces = re.match(r"\s*(\{[^}]*\})", rest)
        yield m.group(1), braces.group(1) if braces else "{}"

# The feed's readings, and what each of the two machines makes of them.
FEED = {"temp0": 85.5, "temp1": 41.25, "temp2": -2.75, "volt0": 12.25, "volt1": 3.5, "volt2": -12,
        "fan0": 2400, "fan1": 950}
KINDS = {"temp": "temperature", "volt": "voltage", "fan": "fan"}
READING_METRICS = {"temperature": "hwsensors_temperature_celsius", "voltage": "hwsensors_voltage_volts",
                   "fan": "hwsensors_fan_rpm"}
BOUND_METRICS = {("temperature", "max"): "hwsensors_temperature_max_celsius",
                 ("temperature", "min"): "hwsensors_temperature_min_celsius",
                 ("voltage", "max"): "hwsensors_voltage_max_volts", ("voltage", "min"): "hwsensors_voltage_min_volts",
                 ("fan", "max"): "hwsensors_fan_max_rpm", ("fan", "min"): "hwsensors_fan_min_rpm"}

# Machine A serves every sensor under names of its own, with thresholds;
# machine B serves four by --only, with other thresholds, one of them on a
# sensor it leaves out (so served nowhere). Its file as Notepad saves it:
# a byte-order mark and CR LF.
MACHINES = {
    "a": {
        "config": "[TEMPS]\nTemp0=CPU package\nTemp1=GPU\nTemp2=Ambient\n[VOLTS]\nVIN0=+12 V\n[FANS]\nFAN0=CPU fan\n"
                  "FAN1=Pump\n[Thresholds]\nCPU package>80\nGPU>90\nVIN0<11.4\nVIN0>12.6\nCPU fan<500\nPump<1000\n",
        "only": None,
        "names": {("temperature", 0): "CPU package", ("temperature", 1): "GPU", ("temperature", 2): "Ambient",
                  ("voltage", 0): "+12 V", ("voltage", 1): "VIN1", ("voltage", 2): "VIN2", ("fan", 0): "CPU fan",
                  ("fan", 1): "Pump"},
        "bounds": {("temperature", "max"): {0: 80, 1: 90}, ("voltage", "min"): {0: 11.4},
                   ("voltage", "max"): {0: 12.6}, ("fan", "min"): {0: 500, 1: 1000}},
    },
    "b": {
        "config": "\ufeff[TEMPS]\r\nTemp1=GPU\r\n[Thresholds]\r\nGPU>40\r\nTemp0>50\r\nFAN0>3000\r\n",
        "only": "GPU,Temp2,vin1,FAN0",
        "names": {("temperature", 1): "GPU", ("temperature", 2): "Temp2", ("voltage", 1): "VIN1", ("fan", 0): "FAN0"},
        "bounds": {("temperature", "max"): {1: 40}, ("fan", "max"): {0: 3000}},
    },
}


def reading(kind, slot):
    short = next(k for k, v in KINDS.items() if v == kind)
    return FEED[f"{short}{slot}"]


def holds(machine, kind, slot):
    """Whether the alarm of a served sensor holds: a reading beyond one of
    its bounds (no hold or margin in these rules)."""
    upper = machine["bounds"].get((kind, "max"), {}).get(slot)
    lower = machine["bounds"].get((kind, "min"), {}).get(slot)
    value = reading(kind, slot)
    return (upper is not None and value > upper) or (lower is not None and value < lower)


class Expected:
    """What a query should return for the machines selected: {label set:
    value, or a test of the value}, each label set exact."""

    def __init__(self, machines):
        self.machines = machines  # [(instance, machine)]

    def per_machine(self, value):
        return {(("instance", instance),): value(m) for instance, m in self.machines}

    def sensors(self, kind, value):
        out = {}
        for instance, m in self.machines:
            for (k, slot), name in m["names"].items():
                v = value(m, slot) if k == kind else None
                if v is not None:
                    out[(("instance", instance), ("job", "hwsensors"), ("name", name), ("site", "test"),
                         ("slot", str(slot)))] = v
        return out

    def readings(self, kind):
        return self.sensors(kind, lambda m, slot: reading(kind, slot))

    def bounds(self, kind, direction):
        return self.sensors(kind, lambda m, slot: m["bounds"].get((kind, direction), {}).get(slot))

    def target_series(self, value):
        return {(("instance", instance), ("job", "hwsensors"), ("site", "test")): value for instance, _ in self.machines}

    def served(self, m, kind):
        return [reading(kind, slot) for (k, slot) in m["names"] if k == kind]


def at_least_zero(v):
    return v >= 0


def a_scrape_ago(v):
    # Scraped every second; a loaded machine under Wine may answer late.
    return 0 <= v < 30


# Every query of the dashboard, by panel and refId, with what it returns.
EXPECTATIONS = {
    ("Fleet", "A"): lambda e: e.per_machine(lambda m: 1),
    ("Fleet", "B"): lambda e: e.per_machine(lambda m: 1),
    ("Fleet", "C"): lambda e: e.per_machine(lambda m: max(e.served(m, "temperature"))),
    ("Fleet", "D"): lambda e: e.per_machine(lambda m: min(e.served(m, "fan"))),
    ("Fleet", "E"): lambda e: e.per_machine(lambda m: sum(holds(m, k, s) for k, s in m["names"])),
    ("Fleet", "F"): lambda e: e.per_machine(lambda m: at_least_zero),
    ("Fleet", "G"): lambda e: e.per_machine(lambda m: len(m["names"])),
    ("Temperatures now", "A"): lambda e: e.readings("temperature"),
    ("Voltages now", "A"): lambda e: e.readings("voltage"),
    ("Fans now", "A"): lambda e: e.readings("fan"),
    ("Temperatures", "A"): lambda e: e.readings("temperature"),
    ("Temperatures", "B"): lambda e: e.bounds("temperature", "max"),
    ("Temperatures", "C"): lambda e: e.bounds("temperature", "min"),
    ("Voltages", "A"): lambda e: e.readings("voltage"),
    ("Voltages", "B"): lambda e: e.bounds("voltage", "max"),
    ("Voltages", "C"): lambda e: e.bounds("voltage", "min"),
    ("Fans", "A"): lambda e: e.readings("fan"),
    ("Fans", "B"): lambda e: e.bounds("fan", "max"),
    ("Fans", "C"): lambda e: e.bounds("fan", "min"),
    ("Producer and exporter", "A"): lambda e: e.target_series(1),
    ("Producer and exporter", "B"): lambda e: e.target_series(1),
    ("Freshness", "A"): lambda e: e.target_series(at_least_zero),
    ("Freshness", "B"): lambda e: e.target_series(a_scrape_ago),
}


def mismatch(series, expected):
    """Why {label set: value} is not what `expected` says, or None."""
    if set(series) != set(expected):
        return f"label sets: got {sorted(series)}, expected {sorted(expected)}"
    for labels, want in expected.items():
        got = series[labels]
        ok = want(got) if callable(want) else math.isclose(got, want, rel_tol=1e-6, abs_tol=1e-9)
        if not ok:
            return f"{dict(labels)}: {got}, expected {getattr(want, '__name__', want)}"
    return None


class DashboardQueries(prometheus_test.PrometheusCase):
    """One feed, two serves with configurations of their own (so two
    machines as Prometheus sees them, instances of the shipped scrape
    configuration), and every query of the dashboard with $instance as
    Grafana makes it: all machines, and each alone."""

    maxDiff = None

    def setUp(self):
        super().setUp()
        self.dashboard = load_dashboard(ARGS.dashboard)

    def module_of(self, key):
        if key == "a":
            folder = self.module_dir
        else:
            folder = os.path.join(self.work, f"module-{key}")
            os.mkdir(folder)
            shutil.copy(os.path.join(ARGS.bin, "hwsensors.dll"), folder)
        config = MACHINES[key]["config"]
        with open(os.path.join(folder, "hwsensors.cfg"), "wb") as f:
            f.write(config.encode("utf-8"))
        return windows_path(os.path.join(folder, "hwsensors.dll"))

    def run_query(self, expr, instant):
        """{label set: value}: the instant value, or a range's last one
        (with every point of each series checked to be a number)."""
        now = time.time()
        if instant:
            data = self.api_get("query", query=expr, time=f"{now:.3f}")
        else:
            data = self.api_get("query_range", query=expr, start=f"{now - 20:.3f}", end=f"{now:.3f}", step="1")
        self.assertIsNotNone(data, f"Prometheus refused {expr}")
        self.assertEqual(data["resultType"], "vector" if instant else "matrix", expr)
        out = {}
        for s in data["result"]:
            # The metric's name is the query's own: the label sets compared
            # are the others.
            labels = tuple(sorted((k, v) for k, v in s["metric"].items() if k != "__name__"))
            if instant:
                out[labels] = float(s["value"][1])
            else:
                self.assertTrue(s["values"], expr)
                self.assertTrue(all(not math.isnan(float(v)) for _, v in s["values"]), expr)
                out[labels] = float(s["values"][-1][1])
        return out

    def mismatches(self, machines, instant, show=False):
        expected = Expected(machines)
        found = []
        for title, ref, expr in queries(self.dashboard):
            query = substitute(expr, [instance for instance, _ in machines])
            series = self.run_query(query, instant)
            if show:
                sys.stderr.write(f"{title} {ref}: {query}\n" + "".join(
                    f"  {dict(labels)} {value}\n" for labels, value in sorted(series.items())))
            why = mismatch(series, EXPECTATIONS[(title, ref)](expected))
            if why:
                found.append(f"{title} {ref}: {query}: {why}")
        return found

    def test_every_panels_queries_return_the_series_of_the_machines_chosen(self):
        self.assertEqual({(t, r) for t, r, _ in queries(self.dashboard)}, set(EXPECTATIONS),
                         "a query of the dashboard without its expectation here, or one gone")
        self.start_feed(*(f"{k}={v}" for k, v in FEED.items()))
        instances = {}
        for key, machine in MACHINES.items():
            extra = ("--only", machine["only"]) if machine["only"] else ()
            _, base = self.start_serve(*extra, name=f"serve-{key}", module=self.module_of(key))
            instances[key] = base[len("http://"):]
            # The machine as this test models it is the machine serve serves.
            status, body = http_get(base + "/api/sources")
            self.assertEqual(status, 200)
            served = {(s["kind"], s["slot"]): s["name"] for s in json.loads(body)["sources"]}
            self.assertEqual(served, machine["names"], key)
        self.start_prometheus(sorted(instances.values()))
        for instance in instances.values():
            wait_for(f"{instance} to be up", lambda: self.target_up(instance))
        everyone = [(instances[k], MACHINES[k]) for k in sorted(MACHINES)]

        # The instance variable's query, as Grafana asks it of Prometheus.
        values = self.api_get("label/instance/values", **{"match[]": "hwsensors_up"})
        self.assertEqual(sorted(values), sorted(instances.values()))

        # Until both machines' scrapes are in, some series are missing.
        try:
            wait_for("every query to return its series", lambda: not self.mismatches(everyone, True))
        except AssertionError:
            pass  # the checks below say what is missing
        for label, machines in [("all machines", everyone)] + [(f"machine {k} alone", [(instances[k], MACHINES[k])])
                                                               for k in sorted(MACHINES)]:
            for instant in (True, False):
                with self.subTest(label, query="instant" if instant else "range"):
                    # HWTEST_SHOW_QUERIES=1: every query and what it returned.
                    show = bool(os.environ.get("HWTEST_SHOW_QUERIES")) and instant and len(machines) > 1
                    self.assertEqual(self.mismatches(machines, instant, show), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--dashboard", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--bin")
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--arch", default="x86")
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = ARGS.bin and os.path.abspath(ARGS.bin)
    prometheus_test.ARGS = ARGS  # its live cases' set-up: the bin folder, Wine, the examples
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
