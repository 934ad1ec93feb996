"""What the demo business (tools/demo/make_demo_business) adds up to.

The figures are worked out by hand from the generator's rows, so a test that compares
a snapshot with them checks the generator and the snapshot reader against each other.
They hold for any --today, as long as the hub reads the data on that same day.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import suite_table  # noqa: E402

BUSINESS_NAME = "Maple & Finch Bakery"

# The figures of the tools the demo writes rows for, worked out by hand.
_WORKED_OUT = {
    "expenses_month": 3383.39,
    "paid_month": 3665.50,
    "profit_month": 282.11,
    "outstanding": 3475.40,
    "stock_value": 1167.20,
    "overdue_count": 2,
    "unpaid_count": 5,
    "open_quotes": 3,
    "low_count": 2,
    "out_count": 2,
    "followups_due": 3,
    "contacts": 8,
}

# get_summary for the demo business with every stand-in program present. A tool of the
# table the demo has no rows for has an empty table: its figures are zero.
SUMMARY = {"business_name": BUSINESS_NAME, "currency": "USD"}
for _figure in suite_table.SUMMARY_FIGURES:
    SUMMARY[_figure["field"]] = _WORKED_OUT.get(
        _figure["field"], 0 if suite_table.is_count(_figure) else 0.0)
SUMMARY.update({"has_" + key: True for key in suite_table.KEYS})
SUMMARY["installed_count"] = len(suite_table.KEYS)

# get_dashboard's month figures for the demo business, beside SUMMARY.
# (money in, spent) for each of the six months, oldest first; the last is this month.
MONTHS = [
    (2225.00, 2462.10),
    (2715.00, 2453.50),
    (2585.00, 2503.85),
    (3060.00, 2545.55),
    (3025.00, 2650.95),
    (3665.50, 3383.39),
]
# Two invoices past due (12 and 3 days); one sent invoice falls due today.
DASHBOARD = {
    "overdue_total": 1172.40,
    "oldest_overdue_days": 12,
    "due_soon_count": 1,
    "due_soon_total": 228.00,
}

TOOL_KEYS = suite_table.KEYS
PRODUCT_NAMES = {key: suite_table.BY_KEY[key]["program_folder"] for key in TOOL_KEYS}
DATABASES = {key: suite_table.database(key) for key in TOOL_KEYS}


def assert_summary_matches(test, summary, expected=SUMMARY):
    """Compares a decoded get_summary object with `expected`, money to the cent."""
    test.assertEqual(list(summary.keys()), suite_table.summary_keys())
    test.assertEqual(list(summary.keys()), list(expected.keys()))
    for key, want in expected.items():
        if isinstance(want, float):
            test.assertAlmostEqual(summary[key], want, places=6, msg=key)
        else:
            test.assertEqual(summary[key], want, msg=key)

# Money coming in on the demo: its groups with invoices in them, each a button.
COMING_IN_BUTTONS = ["Not due yet $2,303.00 3 invoices", "1\u201330 days late $1,172.40 2 invoices"]
