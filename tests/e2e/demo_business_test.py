#!/usr/bin/python3
"""The demo business generator: figures that hold on any day, dates that stay inside
the month, stand-in programs, refusals that leave the target alone, and the real
tallowby-cli reading what it wrote.

Needs TALLOWBY_DEMO_GENERATOR (make_demo_business) and TALLOWBY_CLI (tallowby-cli).
"""

import datetime
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_figures  # noqa: E402
import suite_table  # noqa: E402

# A Summary figure's own statement, as the benchmark's floor runs it: one copy of it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import tool_table  # noqa: E402

GENERATOR = os.environ.get("TALLOWBY_DEMO_GENERATOR", "")
CLI = os.environ.get("TALLOWBY_CLI", "")


def generate(folder, *options):
    return subprocess.run([GENERATOR, *options, folder], capture_output=True, text=True,
                          timeout=60)


def query(data_home, key, sql, terms=()):
    uri = "file:" + os.path.join(data_home, demo_figures.DATABASES[key]) + "?mode=ro"
    with sqlite3.connect(uri, uri=True) as db:
        return db.execute(sql, terms).fetchone()


def clock_terms(today):
    """The snapshot's date terms for the day `today`, as SQLite's clock names them."""
    day = datetime.date.fromisoformat(today)
    first = day.replace(day=1)
    last_month_end = first - datetime.timedelta(days=1)
    through = min(last_month_end.replace(day=1) + datetime.timedelta(days=day.day - 1),
                  last_month_end)
    terms = {"today": today, "week_end": (day + datetime.timedelta(days=7)).isoformat(),
             "through": through.isoformat()}
    terms.update({"month_%d" % back: month_back(today, back) for back in range(6)})
    return terms


def figures_as_of(data_home, today):
    """The Summary's figures read from the tools' tables, each by its statement in the
    suite's table with the clock terms of the day `today`."""
    found = {}
    for figure in suite_table.SUMMARY_FIGURES:
        if not figure["tool"]:
            continue  # made of other figures
        sql = tool_table.statement(figure, suite_table.BY_KEY[figure["tool"]]["table"])
        found[figure["field"]] = query(data_home, figure["tool"], sql, clock_terms(today))[0]
    return found


def month_back(today, months):
    """'YYYY-MM' of the month `months` months before the one holding `today`."""
    index = int(today[:4]) * 12 + int(today[5:7]) - 1 - months
    return "%04d-%02d" % (index // 12, index % 12 + 1)


def dashboard_as_of(data_home, today):
    """get_dashboard's month figures with its clock terms replaced by the day `today`."""
    months = []
    for back in range(5, -1, -1):
        month = month_back(today, back)
        money_in = query(data_home, "invoice", "SELECT COALESCE(SUM(total),0) FROM invoices"
                         f" WHERE status='paid' AND substr(paid_date,1,7)='{month}'")[0]
        spent = query(data_home, "expenses", "SELECT COALESCE(SUM(amount),0) FROM expenses"
                      f" WHERE substr(expense_date,1,7)='{month}'")[0]
        months.append((money_in, spent))
    overdue = ("status='sent' AND due_date!='' AND due_date<'%s'" % today)
    soon = ("status='sent' AND due_date>='%s' AND due_date<date('%s','+7 days')" % (today, today))
    total, oldest = query(data_home, "invoice", "SELECT COALESCE(SUM(total),0),"
                          f" CAST(julianday('{today}')-julianday(MIN(due_date)) AS INTEGER)"
                          f" FROM invoices WHERE {overdue}")
    count, soon_total = query(data_home, "invoice", "SELECT COUNT(*), COALESCE(SUM(total),0)"
                              f" FROM invoices WHERE {soon}")
    return months, {"overdue_total": total, "oldest_overdue_days": oldest,
                    "due_soon_count": count, "due_soon_total": soon_total}


def assert_dashboard_matches(test, months, figures):
    test.assertEqual(len(months), len(demo_figures.MONTHS))
    for got, want in zip(months, demo_figures.MONTHS):
        for value, expected in zip(got, want):
            test.assertAlmostEqual(value, expected, places=6, msg="months %r" % (months,))
    for key, want in demo_figures.DASHBOARD.items():
        if isinstance(want, float):
            test.assertAlmostEqual(figures[key], want, places=6, msg=key)
        else:
            test.assertEqual(figures[key], want, key)


class DemoBusinessTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(GENERATOR, os.X_OK), "TALLOWBY_DEMO_GENERATOR not set")
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def fresh(self, name, *options):
        folder = os.path.join(self.root, name)
        made = generate(folder, *options)
        self.assertEqual(made.returncode, 0, made.stderr)
        return folder

    def test_month_figures_hold_on_any_day(self):
        # First and last days of months, a leap day, and turns of the year: the rows meant
        # for this month must stay inside it and never lie after today.
        days = ["2026-03-01", "2026-03-02", "2026-03-15", "2026-03-31", "2024-02-29",
                "2027-01-01", "2026-12-31", "2026-02-28"]
        for today in days:
            with self.subTest(today=today):
                data_home = self.fresh(today, "--today", today, "--tools", "none")
                figures = figures_as_of(data_home, today)
                for field, value in figures.items():
                    want = demo_figures.SUMMARY[field]
                    if isinstance(want, float):
                        self.assertAlmostEqual(value, want, places=6, msg=field)
                    else:
                        self.assertEqual(value, want, field)
                later = query(data_home, "expenses",
                              f"SELECT COUNT(*) FROM expenses WHERE expense_date>'{today}'")
                self.assertEqual(later[0], 0, "an expense dated after today")
                later = query(data_home, "invoice",
                              f"SELECT COUNT(*) FROM invoices WHERE paid_date>'{today}'")
                self.assertEqual(later[0], 0, "a payment dated after today")
                # Six months of history, each month's rows inside their month.
                earlier = query(data_home, "expenses",
                                f"SELECT COUNT(*) FROM expenses WHERE expense_date<'{today[:7]}'")
                self.assertEqual(earlier[0], 17)
                assert_dashboard_matches(self, *dashboard_as_of(data_home, today))

    def test_every_tool_that_keeps_a_business_row_names_the_business(self):
        data_home = self.fresh("named", "--today", "2026-06-10")
        for key in (tool["key"] for tool in suite_table.TOOLS if tool["name_order"] > 0):
            row = query(data_home, key, "SELECT name, currency FROM business WHERE id=1")
            self.assertEqual(row, (demo_figures.BUSINESS_NAME, "USD"), key)

    def test_same_day_gives_same_data(self):
        def dump(data_home):
            lines = []
            for key in demo_figures.TOOL_KEYS:
                path = os.path.join(data_home, demo_figures.DATABASES[key])
                with sqlite3.connect(path) as db:
                    lines.extend(db.iterdump())
            return lines

        first = dump(self.fresh("a", "--today", "2026-05-20"))
        again = dump(self.fresh("b", "--today", "2026-05-20"))
        other = dump(self.fresh("c", "--today", "2026-05-21"))
        self.assertEqual(first, again)
        self.assertNotEqual(first, other)

    def test_stand_in_programs_for_the_tools_asked_for(self):
        cases = [
            ("all", set(demo_figures.TOOL_KEYS)),
            ("none", set()),
            ("crm,invoice,crm", {"crm", "invoice"}),
        ]
        for option, keys in cases:
            with self.subTest(tools=option):
                data_home = self.fresh("tools-" + option, "--tools", option)
                for key in demo_figures.TOOL_KEYS:
                    program = os.path.join(data_home, suite_table.program(key))
                    self.assertEqual(os.access(program, os.X_OK), key in keys, program)
                    self.assertTrue(os.path.isfile(
                        os.path.join(data_home, demo_figures.DATABASES[key])))
                if keys:
                    key = sorted(keys)[0]
                    program = os.path.join(data_home, suite_table.program(key))
                    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
                    ran = subprocess.run([program], capture_output=True, text=True, env=env,
                                         timeout=30)
                    self.assertEqual(ran.returncode, 0, ran.stderr)
                    self.assertIn(demo_figures.PRODUCT_NAMES[key], ran.stdout)
                    self.assertIn("started", ran.stdout)

    def test_refuses_without_touching_anything(self):
        occupied = os.path.join(self.root, "occupied")
        os.mkdir(occupied)
        with open(os.path.join(occupied, "notes.txt"), "w") as notes:
            notes.write("mine")
        a_file = os.path.join(self.root, "a-file")
        with open(a_file, "w") as plain:
            plain.write("mine")
        absent = os.path.join(self.root, "absent")
        cases = [
            # (folder, options, exit status)
            (occupied, [], 1),
            (a_file, [], 1),
            (os.path.join(self.root, "no", "such", "parent"), [], 1),
            (absent, ["--today", "2026-02-30"], 2),
            (absent, ["--today", "2026-3-1"], 2),
            (absent, ["--today", "tomorrow"], 2),
            (absent, ["--today"], 2),
            (absent, ["--tools", "Invoice"], 2),
            (absent, ["--tools", "crm,"], 2),
            (absent, ["--colour"], 2),
        ]
        for folder, options, status in cases:
            with self.subTest(folder=os.path.basename(folder), options=options):
                made = generate(folder, *options)
                self.assertEqual(made.returncode, status, made.stderr)
                self.assertTrue(made.stderr.startswith("make_demo_business: "), made.stderr)
                self.assertFalse(os.path.exists(absent))
        self.assertEqual(os.listdir(occupied), ["notes.txt"])
        with open(a_file) as plain:
            self.assertEqual(plain.read(), "mine")
        two = subprocess.run([GENERATOR, absent, absent + "2"], capture_output=True, timeout=30)
        self.assertEqual(two.returncode, 2)
        self.assertFalse(os.path.exists(absent))

    def test_an_empty_existing_folder_is_used(self):
        empty = os.path.join(self.root, "empty")
        os.mkdir(empty)
        made = generate(empty, "--tools", "none")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(sorted(os.listdir(empty)),
                         sorted(os.path.dirname(p) for p in demo_figures.DATABASES.values()))

    def test_the_hub_reads_todays_demo_business(self):
        self.assertTrue(os.access(CLI, os.X_OK), "TALLOWBY_CLI not set")
        data_home = self.fresh("today")  # dated around the local date, as scripts/demo does
        env = dict(os.environ, XDG_DATA_HOME=data_home, HOME=self.root)
        ran = subprocess.run([CLI, "summary"], capture_output=True, text=True, env=env,
                             timeout=60)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        demo_figures.assert_summary_matches(self, json.loads(ran.stdout))
        ran = subprocess.run([CLI, "call", "get_dashboard"], capture_output=True, text=True,
                             env=env, timeout=60)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        dashboard = json.loads(ran.stdout)
        demo_figures.assert_summary_matches(self, dashboard["summary"])
        self.assertEqual((dashboard["unread"], dashboard["absent"]), ([], []))
        assert_dashboard_matches(self, [(m["money_in"], m["spent"]) for m in dashboard["months"]],
                                 dashboard)


if __name__ == "__main__":
    unittest.main(verbosity=2)
