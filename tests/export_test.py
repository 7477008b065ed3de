"""sensorhost export under Wine: a recording that record made of a live feed
(names with quotes, separators, formula characters and control characters,
an outage), the same saved by Notepad (CR LF, byte-order mark), a set of
files out of their names' order, and a span over a change of the clocks,
each exported and read back by Python's csv module as one table: one header
row, every row as many cells, every value and time the recording's. The
default style follows the regional settings, as Excel does when it opens a
.csv; the refusals.

    export_test.py --bin DIR --wine WINE --arch x86|x64 [unittest args]
"""
import csv
import datetime
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from live_processes import WineProcesses, failed, wait_for, windows_path
from serve_setup_case import script_arguments

ARGS = None
INTERNATIONAL = r"HKCU\Control Panel\International"

# Each as hwsensors.cfg gives it; record writes a control character as '?'.
NAMES = {
    "Temp0": 'CPU "hot", core;1',
    "Temp1": '=HYPERLINK("x")',
    "VIN0": "+12 V",
    "VIN1": "-12 V",
    "FAN0": "@fan\x01one",
    "FAN1": "Geh\u00e4use\tfan",
}
FEED = ["temp0=40.25", "temp1=41", "volt0=12.08", "volt1=-12.05", "fan0=1500", "fan1=900"]
EPOCH = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)


def recording(path):
    """(header, rows) of a recording as its own format says: comments and
    blank lines left out, a byte-order mark dropped."""
    with open(path, encoding="utf-8-sig", newline="") as f:
        lines = [line for line in f.read().splitlines() if line.strip() and not line.startswith("#")]
    table = list(csv.reader(lines))
    return table[0], table[1:]


def utc(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)


def cell_text(name):
    """A header cell as a spreadsheet must get it: controls as '?', an
    apostrophe before what it would take for a formula."""
    name = re.sub(r"[\x00-\x1f\x7f]", "?", name)
    return "'" + name if name[:1] in ("=", "+", "-", "@") else name


class ExportUnderWine(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="export-test-")
        self.wine = WineProcesses(self.work, ARGS.wine, ARGS.arch)
        self.sensorhost = os.path.join(ARGS.bin, "sensorhost.exe")

    def tearDown(self):
        self.wine.stop_all()
        if failed(self):
            print(f"(work folder kept: {self.work})", file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def export(self, *args, tz="Asia/Tokyo"):
        """(exit code, out, err) of an export run in the time zone `tz`."""
        p = self.wine.start("export", self.sensorhost, "export", *args, env={"TZ": tz})
        try:
            p.wait(timeout=120)
        finally:
            self.wine.running.remove(p)
        return p.returncode, self.wine.output("export", "out"), self.wine.output("export", "err")

    def table(self, path, separator):
        """The table as a spreadsheet's reader gets it, after checking its
        bytes: a byte-order mark, CR LF and nothing else."""
        with open(path, "rb") as f:
            raw = f.read()
        self.assertTrue(raw.startswith(b"\xef\xbb\xbf"), raw[:20])
        self.assertTrue(raw.endswith(b"\r\n"), raw[-20:])
        self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"), "a line end that is not CR LF")
        self.assertEqual(raw.count(b"\r"), raw.count(b"\r\n"), "a CR that ends no line")
        rows = list(csv.reader(io.StringIO(raw[3:].decode("utf-8"), newline=""), delimiter=separator, strict=True))
        return rows[0], rows[1:]

    def assert_same_table(self, table, recorded, offset_hours, separator, decimal):
        """The table holds the recording: its names, and in each row its
        time on a clock `offset_hours` ahead of UTC and its values."""
        header, rows = table
        rec_header, rec_rows = recorded
        sign = "+" if offset_hours >= 0 else "-"
        self.assertEqual(header[0], "time (UTC%s%02d:00)" % (sign, abs(offset_hours)) if offset_hours else "time (UTC)")
        self.assertEqual(header[1:], [cell_text(c) for c in rec_header[1:]])
        self.assertEqual(len(rows), len(rec_rows))
        clock = datetime.timezone(datetime.timedelta(hours=offset_hours))
        for got, want in zip(rows, rec_rows):
            self.assertEqual(len(got), len(rec_header), got)
            self.assertEqual(got[0], utc(want[0]).astimezone(clock).strftime("%Y-%m-%d %H:%M:%S"))
            for cell, value in zip(got[1:], want[1:]):
                if value == "":
                    self.assertEqual(cell, "")
                    continue
                self.assertNotIn("e", cell.lower(), "a number with an exponent")
                self.assertNotIn("." if decimal == "," else ",", cell)
                self.assertEqual(float(cell.replace(decimal, ".")), float(value), (cell, value))

    def record_with_an_outage(self):
        """A recording as record makes it of a live feed that stops for a
        while: rows, an outage, rows again."""
        module_dir = self.path("module")
        os.mkdir(module_dir)
        shutil.copy(os.path.join(ARGS.bin, "hwsensors.dll"), module_dir)
        sections = {"Temp": "TEMPS", "VIN": "VOLTS", "FAN": "FANS"}
        config = ""
        for prefix, section in sections.items():
            config += f"[{section}]\r\n" + "".join(f"{k}={v}\r\n" for k, v in NAMES.items() if k.startswith(prefix))
        with open(os.path.join(module_dir, "hwsensors.cfg"), "w", encoding="utf-8", newline="") as f:
            f.write(config)
        feed_exe = os.path.join(ARGS.bin, "sensorfeed.exe")
        out = self.path("rec.csv")

        def rows():
            if not os.path.exists(out):
                return []
            return recording(out)[1] if os.path.getsize(out) else []

        def start_feed(name):
            feed = self.wine.start(name, feed_exe, "set", *FEED)
            wait_for("the feed to publish", lambda: "publishing" in self.wine.output(name) or feed.poll() is not None)
            self.assertIsNone(feed.poll(), self.wine.output(name))
            return feed

        feed = start_feed("feed")
        record = self.wine.start("record", self.sensorhost, "record", "--out", windows_path(out), "--interval", "200",
                                 "--module", windows_path(os.path.join(module_dir, "hwsensors.dll")))
        wait_for("rows of readings", lambda: len(rows()) >= 3 or record.poll() is not None)
        self.wine.interrupt(feed)
        outage = lambda r: all(v == "" for v in r[1:])
        wait_for("an outage row", lambda: any(outage(r) for r in rows()) or record.poll() is not None)
        start_feed("feed2")
        wait_for("readings after the outage", lambda: (lambda r: len(r) > 1 and not outage(r[-1]) and
                                                       any(outage(x) for x in r))(rows()))
        self.assertEqual(self.wine.interrupt(record), 0, self.wine.output("record"))
        return out

    def test_a_recording_of_record_as_one_table_in_each_style(self):
        rec = self.record_with_an_outage()
        recorded = recording(rec)
        self.assertTrue(any(all(v == "" for v in r[1:]) for r in recorded[1]), "the recording has an outage")
        with open(rec, "rb") as f:
            record_bytes = f.read()
        notepad = self.path("notepad.csv")
        with open(notepad, "wb") as f:
            text = record_bytes.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            f.write(text if text.startswith(b"\xef\xbb\xbf") else b"\xef\xbb\xbf" + text)
        styles = [
            ([], ",", "."),  # the regional settings of Wine's en-US
            (["--separator", ","], ",", "."),
            (["--separator", ";"], ";", ","),
            (["--separator", "tab"], "\t", "."),
            (["--separator", "tab", "--decimal", ","], "\t", ","),
            (["--separator", ";", "--decimal", "."], ";", "."),
        ]
        for source in (rec, notepad):
            for args, separator, decimal in styles:
                with self.subTest(source=os.path.basename(source), args=args):
                    out = self.path("table.csv")
                    code, stdout, err = self.export(windows_path(source), "--out", windows_path(out), "--force", *args)
                    self.assertEqual(code, 0, stdout + err)
                    self.assertIn(f"exported {len(recorded[1])} rows", stdout)
                    self.assertRegex(stdout, r"\(\d+ outages?\)")
                    self.assert_same_table(self.table(out, separator), recorded, 9, separator, decimal)
        with open(rec, "rb") as f:
            self.assertEqual(f.read(), record_bytes, "export changed the recording")

        # Some of the columns, by name and by key, in the recording's order.
        out = self.path("some.csv")
        code, stdout, err = self.export(windows_path(rec), "--out", windows_path(out), "--only", "FAN1,+12 V")
        self.assertEqual(code, 0, stdout + err)
        header, rows = self.table(out, ",")
        self.assertEqual(header[1:], ["'+12 V (V)", "Geh\u00e4use?fan (RPM)"])
        self.assertEqual(len(rows), len(recorded[1]))
        self.assertTrue(all(len(r) == 3 for r in rows))

        # A last row that a crash cut off is left out and said, as plot and
        # replay leave it.
        cut = self.path("cut.csv")
        with open(cut, "wb") as f:
            f.write(record_bytes + b"2026-12-19T00:00:00.000Z,40.2")
        out = self.path("cut-table.csv")
        code, stdout, err = self.export(windows_path(cut), "--out", windows_path(out))
        self.assertEqual(code, 0, stdout + err)
        self.assertIn(f"exported {len(recorded[1])} rows", stdout)
        self.assertRegex(err, r"cut\.csv:\d+: the last line lacks its line end")
        self.assert_same_table(self.table(out, ","), recorded, 9, ",", ".")

        # Milliseconds, with the decimal mark of the style, and UTC.
        out = self.path("ms.csv")
        code, stdout, err = self.export(windows_path(rec), "--out", windows_path(out), "--separator", ";",
                                        "--milliseconds", "--utc")
        self.assertEqual(code, 0, stdout + err)
        header, rows = self.table(out, ";")
        self.assertEqual(header[0], "time (UTC)")
        self.assertEqual([r[0] for r in rows], [utc(r[0]).strftime("%Y-%m-%d %H:%M:%S,") + r[0][20:23]
                                                for r in recorded[1]])

    def test_the_default_style_follows_the_regional_settings(self):
        rec = self.path("rec.csv")
        with open(rec, "w", encoding="utf-8", newline="") as f:
            f.write("\ufefftime,CPU (\u00b0C),+12 V (V)\n2026-06-01T10:00:00.000Z,40.5,12.08\n"
                    "2026-06-01T10:00:01.000Z,,\n2026-06-01T10:00:02.000Z,41,-0.5\n")
        recorded = recording(rec)
        saved = {}
        for value in ("sList", "sDecimal"):
            code, out, _ = self.wine.run("reg", "reg", "query", INTERNATIONAL, "/v", value)
            found = re.search(value + r"\s+REG_SZ\s+(\S+)", out)
            self.assertTrue(code == 0 and found, out)
            saved[value] = found.group(1)
        # A German Windows: the list separator ';' and the decimal comma; then
        # a user's own choice of list separator beside a decimal point.
        cases = [({"sList": ";", "sDecimal": ","}, ";", ",", []),
                 ({"sList": "|", "sDecimal": ","}, ";", ",", []),
                 ({"sList": ";", "sDecimal": "."}, ";", ".", []),
                 ({"sList": ";", "sDecimal": ","}, ",", ".", ["--separator", ","])]
        try:
            for settings, separator, decimal, args in cases:
                with self.subTest(settings=settings, args=args):
                    for value, text in settings.items():
                        code, out, err = self.wine.run("reg", "reg", "add", INTERNATIONAL, "/v", value, "/d", text, "/f")
                        self.assertEqual(code, 0, out + err)
                    out = self.path("table.csv")
                    code, stdout, err = self.export(windows_path(rec), "--out", windows_path(out), "--force", *args)
                    self.assertEqual(code, 0, stdout + err)
                    self.assertIn(f"separator '{separator}', decimal {'comma' if decimal == ',' else 'point'}", stdout)
                    self.assert_same_table(self.table(out, separator), recorded, 9, separator, decimal)
        finally:
            for value, text in saved.items():
                self.wine.run("reg", "reg", "add", INTERNATIONAL, "/v", value, "/d", text, "/f")

    def test_a_set_of_files_in_time_order_and_a_change_of_the_clocks(self):
        logs = self.path("logs")
        os.mkdir(logs)
        # Berlin's clocks go ahead at 01:00 UTC on 29 March 2026; the file
        # named first holds the later rows.
        header = "# hwsensors recording\r\n# source,0,Fan,RPM,0,5000,500\r\ntime,Fan (RPM)\r\n"
        later = "".join(f"2026-03-29T01:{m:02d}:00.000Z,{1000 + m}\r\n" for m in range(0, 3))
        earlier = "".join(f"2026-03-29T00:{m:02d}:00.000Z,{900 + m}\r\n" for m in range(57, 60))
        for name, rows in (("a.csv", later), ("b.csv", earlier)):
            with open(os.path.join(logs, name), "w", encoding="utf-8", newline="") as f:
                f.write(header + rows)
        # The table lies in the folder it exports, as an earlier run left it.
        out = os.path.join(logs, "table.csv")
        with open(out, "w") as f:
            f.write("an earlier table\n")
        code, stdout, err = self.export(windows_path(logs), "--out", windows_path(out), "--force", "--separator", ",",
                                        tz="Europe/Berlin")
        self.assertEqual(code, 0, stdout + err)
        self.assertIn("exported 6 rows of 1 source from 2 recordings", stdout)
        self.assertIn("the clocks changed: from 2026-03-29 03:00:00 the local time was UTC+02:00", err)
        header_row, rows = self.table(out, ",")
        self.assertEqual(header_row, ["time (UTC+01:00)", "Fan (RPM)"])
        self.assertEqual(rows, [["2026-03-29 01:57:00", "957"], ["2026-03-29 01:58:00", "958"],
                                ["2026-03-29 01:59:00", "959"], ["2026-03-29 02:00:00", "1000"],
                                ["2026-03-29 02:01:00", "1001"], ["2026-03-29 02:02:00", "1002"]])

    def test_a_table_longer_than_a_sheet_is_said(self):
        # Excel's and Calc's sheets hold 1,048,576 rows, the header among them.
        rec = self.path("month.csv")
        rows = 1048575
        with open(rec, "w", newline="") as f:
            f.write("time,Fan (RPM)\n")
            day = 86400
            for i in range(rows):
                s = i % day
                f.write("2026-%02d-%02dT%02d:%02d:%02d.000Z,1500\n" %
                        (1 + i // day // 28, 1 + i // day % 28, s // 3600, s // 60 % 60, s % 60))
        out = self.path("table.csv")
        for count, said in ((rows, False), (rows + 1, True)):
            with self.subTest(rows=count):
                if count > rows:
                    with open(rec, "a", newline="") as f:
                        f.write("2026-12-31T00:00:00.000Z,1600\n")
                code, stdout, err = self.export(windows_path(rec), "--out", windows_path(out), "--force")
                self.assertEqual(code, 0, stdout + err)
                self.assertIn(f"exported {count} rows", stdout)
                self.assertEqual("a spreadsheet's sheet holds 1048576" in err, said, err)
                with open(out, "rb") as f:
                    self.assertEqual(sum(1 for _ in f), count + 1)

    def test_refusals_leave_no_table(self):
        good = self.path("good.csv")
        with open(good, "w", encoding="utf-8", newline="") as f:
            f.write("time,T (\u00b0C)\n2026-06-01T10:00:00.000Z,40\n2026-06-01T10:00:01.000Z,41\n")
        bad = self.path("bad.csv")
        with open(bad, "w", encoding="utf-8", newline="") as f:
            f.write("time,T (\u00b0C)\n2026-06-01T10:00:00.000Z,40\n2026-06-01T10:00:01.000Z,forty\n")
        utf16 = self.path("unicode.csv")
        with open(utf16, "w", encoding="utf-16", newline="") as f:
            f.write("time,T (\u00b0C)\r\n2026-06-01T10:00:00.000Z,40\r\n")
        existing = self.path("existing.csv")
        with open(existing, "w") as f:
            f.write("mine\n")
        new = self.path("new.csv")
        cases = [
            ([good, "--out", existing], 1, "exists; --force replaces it"),
            ([good, "--out", good, "--force"], 2, "export never writes over its input"),
            ([good, "--out", new, "--separator", "|"], 2, "--separator '|' is none of"),
            ([good, "--out", new, "--separator", ",", "--decimal", ","], 2, "a decimal comma needs another separator"),
            ([good, "--out", new, "--only", "nothing"], 2, "nothing"),
            ([bad, "--out", new], 6, "bad.csv:3: 'forty' in column 'T' is not a number"),
            ([self.path("nowhere.csv"), "--out", new], 6, "nowhere.csv: cannot open"),
            ([utf16, "--out", new], 6, "unicode.csv:1: the file is UTF-16 LE (Notepad's \"Unicode\")"),
        ]
        for args, expected, says in cases:
            with self.subTest(args=args[1:]):
                code, out, err = self.export(*[windows_path(a) if a.startswith("/") else a for a in args])
                self.assertEqual(code, expected, out + err)
                self.assertIn(says, err)
                self.assertFalse(os.path.exists(new), "a refused export left a table")
                self.assertEqual([n for n in os.listdir(self.work) if n.endswith(".tmp")], [])
        with open(existing) as f:
            self.assertEqual(f.read(), "mine\n")


def main():
    global ARGS
    ARGS, argv = script_arguments()
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
