#!/usr/bin/python3
"""The dashboard end to end: the real hub on a sandbox data home holding the demo
business's tool databases, read and pressed over AT-SPI. The figures on the page are
the ones the databases imply; "Open" starts the tool's program, "Get it" and "Get the
bundle" hand the store addresses to the default browser, refresh reads the databases
again; what a missing database fed is "not tracked"; a first run (nothing installed,
no data) welcomes the user and offers every tool of the suite.

    dashboard_test.py TALLOWBY MAKE_DEMO_BUSINESS
"""
import calendar
import datetime
import os
import re
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_figures  # noqa: E402
import harness  # noqa: E402
from harness import check, suite_table  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TALLOWBY = sys.argv[1]
MAKE_DEMO_BUSINESS = sys.argv[2]

# A locale with digit grouping, so the money texts below are exact.
HUB_ENV = {"LANG": "en_US.UTF-8"}


def greeting_words():
    """The greeting for this hour, and for the hour a minute ago (a test may span it)."""
    def word(moment):
        return ("Good morning" if moment.hour < 12 else
                "Good afternoon" if moment.hour < 18 else "Good evening")
    now = datetime.datetime.now()
    return {word(now), word(now - datetime.timedelta(minutes=1))}


def month_back(months):
    today = datetime.date.today()
    index = today.year * 12 + today.month - 1 - months
    return datetime.date(index // 12, index % 12 + 1, 1)


def long_month(months):
    day = month_back(months)
    return "%s %d" % (calendar.month_name[day.month], day.year)


def page_items(hub):
    """The page's accessible nodes in document order as (node, role, text)."""
    items = []

    def walk(node, depth):
        if node is None or depth > 60:
            return
        try:
            role = node.get_role()
            text = node.get_name() or ""
            if not text and "Text" in node.get_interfaces():
                text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
            items.append((node, role, text))
            for index in range(node.get_child_count()):
                walk(node.get_child_at_index(index), depth + 1)
        except Exception:
            return  # a node dropped while the page was redrawn
    walk(hub.accessible(), 0)
    return items


def buttons(hub):
    return [text for _, role, text in page_items(hub) if role == Atspi.Role.PUSH_BUTTON]


def refresh_description(hub):
    """The Refresh button's description: the time of the last load."""
    for node, role, text in page_items(hub):
        if role == Atspi.Role.PUSH_BUTTON and text == "Refresh":
            return node.get_description() or ""
    raise harness.Failed("no Refresh button")


def button(hub, label):
    """The button whose accessible name is `label`."""
    for node, role, text in page_items(hub):
        if role == Atspi.Role.PUSH_BUTTON and text == label:
            return node
    raise harness.Failed("no button %r" % label)


def press(hub, label, node=None):
    """Presses the button whose accessible name is `label` (`node`, if found before)."""
    node = node or button(hub, label)
    check(Atspi.Action.do_action(node, 0), "pressing %r did nothing" % label)


def add_fake_tool(home, key, record):
    """A tool program that appends its key and how it was called to `record`."""
    return harness.add_fake_tool(home, demo_figures.PRODUCT_NAMES[key], key,
                                 'printf "%%s %%s %%s\\n" "%s" "$0" "$#" >> "%s"\n'
                                 % (key, record))


def unlock(missing):
    """The bundle's line when `missing` tools are not installed."""
    return "%d more tool%s to unlock the full picture \u2014 save with the bundle." % (
        missing, "" if missing == 1 else "s")


def demo_business_with_four_tools(session):
    home = session.sandbox("four-tools")
    harness.add_demo_business(MAKE_DEMO_BUSINESS, home)
    tools_ran = os.path.join(home.root, "tools-ran.txt")
    programs = {key: add_fake_tool(home, key, tools_ran)
                for key in suite_table.all_but("expenses")}
    browser_opened = harness.add_fake_browser(home)

    hub = session.start_hub(TALLOWBY, home, env=HUB_ENV)
    hub.wait_window()
    greeting = hub.wait_for_text(", " + demo_figures.BUSINESS_NAME)
    check(greeting in {word + ", Maple & Finch Bakery" for word in greeting_words()},
          "greeting %r" % greeting)

    texts = hub.texts()
    expected = [
        "2 overdue invoices \u00b7 3 follow-ups due \u00b7 4 stock alerts",
        # money pulse: profit, money in, spent, outstanding, each against last month
        # (profit 374.05, money in 3,025.00, spent 2,650.95 then)
        "$282.11", "$3,665.50", "$3,383.39",
        # the stylesheet sets section labels in capitals, and AT-SPI reads them so
        "OUTSTANDING", "$3,475.40", "now \u00b7 2 overdue",
        # the six months as a table for a screen reader, oldest first
        long_month(5), "$2,225.00", "$2,462.10", long_month(1), "$3,025.00", "$2,650.95",
        # card stats, in card order; Expenses is not installed
        "$3,475.40 outstanding", "3 open", "$1,167.20 in stock at cost", "8 contacts",
        "Not installed",
        suite_table.active(len(programs)),
        unlock(len(suite_table.KEYS) - len(programs)),
    ]
    for text in expected:
        check(text in texts, "%r is not on the page; it shows %r" % (text, texts))
    # This month so far against the same days of last month; all of last month on
    # this month's last day. The arrow is drawn and not read out; a word carries the
    # direction.
    today = datetime.date.today()
    last_day = calendar.monthrange(today.year, today.month)[1]
    month = calendar.month_abbr[month_back(1).month]
    span = month if today.day == last_day else "%s 1" % month if today.day == 1 else "%s 1\u2013%d" % (
        month, min(today.day, calendar.monthrange(month_back(1).year, month_back(1).month)[1]))
    # Money in and spent as a percentage when both sides are above zero (a multiple past
    # twice), else the difference in money; profit always in money, a loss now said in
    # words and a loss before as its signed amount.
    said = re.compile(r"^((up|down) (\d+|<1)% vs|up ([\d.]+|>999)\u00d7|(A loss \u00b7 )?\$[\d,.]+ (more|less) than"
                      r"|same as) " + re.escape(span) + r"(, which had none| \(-\$[\d,.]+\))?$")
    comparisons = [text for text in texts if said.match(text)]
    check(len(comparisons) == 3, "comparisons with %s: %r" % (span, texts))
    if today.day == last_day:
        check(comparisons == ["$91.94 less than " + span, "up 21% vs " + span, "up 28% vs " + span],
              "comparisons: %r" % comparisons)
    check(refresh_description(hub).startswith("Updated "),
          "Refresh is described as %r" % refresh_description(hub))
    chips = ["2 overdue invoices \u00b7 $1,172.40 \u00b7 oldest 12 days late",
             "1 invoice due in the next 7 days \u00b7 $228.00",
             "4 low / out of stock \u00b7 2 low \u00b7 2 out", "3 follow-ups due"]
    check(buttons(hub) == harness.page_buttons(programs, chips, demo_figures.COMING_IN_BUTTONS),
          "buttons %r" % buttons(hub))

    # "Open" on the CRM card starts the CRM program: itself as its only argument.
    press(hub, "Open CRM")
    harness.wait_until(lambda: harness.lines_of(tools_ran), 15, "the CRM program to run")
    hub.wait_for_text("Opening CRM\u2026")
    check(harness.lines_of(tools_ran) == ["crm %s 0" % programs["crm"]],
          "tools that ran: %r" % harness.lines_of(tools_ran))

    # Store pages go to the default browser.
    expenses = suite_table.BY_KEY["expenses"]
    press(hub, "Get it \u00b7 %s, %s" % (expenses["card"]["price"], expenses["name"]))
    press(hub, "Get the bundle")
    harness.wait_until(lambda: len(harness.lines_of(browser_opened)) == 2, 15,
                       "the browser to open")
    check(sorted(harness.lines_of(browser_opened)) == ["https://store.tallowby.com/bundle/",
                                                       "https://store.tallowby.com/expenses/"],
          "browser opened %r" % harness.lines_of(browser_opened))

    # A tool removed after the page was drawn: its "Open" says so. The hub sees the
    # removal and redraws the card within a second, so the button is found before and
    # pressed at once after.
    open_quotes = button(hub, "Open Quotes")
    os.remove(programs["quotes"])
    press(hub, "Open Quotes", open_quotes)
    hub.wait_for_text("Couldn't open Quotes: it isn't installed")

    # Refresh reads the databases again: the follow-ups are done, the quotes tool gone.
    with sqlite3.connect(harness.tool_db(home, "crm")) as crm:
        crm.execute("UPDATE customers SET next_action=''")
    press(hub, "Refresh")
    hub.wait_for_text("2 overdue invoices \u00b7 4 stock alerts")
    three = suite_table.active(len(programs) - 1)
    harness.wait_until(lambda: three in hub.texts(), 15, three)

    # Expenses' database gone: what it fed is "not tracked", never a guessed $0.00.
    os.remove(harness.tool_db(home, "expenses"))
    press(hub, "Refresh")
    hub.wait_for_text("not tracked")
    texts = hub.texts()
    for text in ["$3,383.39", "$282.11"]:
        check(text not in texts, "%r is still on the page: %r" % (text, texts))
    # The one $0.00 left is a real one: an age group of Money coming in that holds no
    # invoice, as its screen-reader table reads it.
    ages = {"Not due yet", "1\u201330 days late", "31\u201360 days late", "61\u201390 days late",
            "Over 90 days late", "No due date"}
    zeros = [i for i, text in enumerate(texts) if text == "$0.00"]
    check(all(i > 0 and texts[i - 1] in ages for i in zeros),
          "a $0.00 outside Money coming in's empty groups: %r" % texts)
    check("$3,665.50" in texts and "$3,475.40" in texts, "Invoice's figures went: %r" % texts)

    check(harness.lines_of(tools_ran) == ["crm %s 0" % programs["crm"]],
          "a tool ran that was not asked for: %r" % harness.lines_of(tools_ran))
    hub.close_window()
    check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")


def nothing_installed(session):
    home = session.sandbox("empty")
    hub = session.start_hub(TALLOWBY, home, env=HUB_ENV)
    hub.wait_window()
    hub.wait_for_text("Welcome to Tallowby")
    texts = hub.texts()
    # No name yet: the greeting alone, never "Good morning, there".
    check(any(text in greeting_words() for text in texts), "no greeting on its own: %r" % texts)
    # A first run: a welcome and what each tool does, never figures or "all caught up".
    for text in ["Welcome to Tallowby \u2014 your whole business on one page.",
                 "Your business at a glance",
                 *(tool["card"]["about"] for tool in suite_table.CARDS),
                 suite_table.active(0),
                 unlock(len(suite_table.KEYS))]:
        check(text in texts, "%r is not on the page; it shows %r" % (text, texts))
    for text in texts:
        check("$0.00" not in text and "all caught up" not in text and "not tracked" not in text,
              "a first run shows %r" % text)
    check(buttons(hub) == harness.page_buttons({}, []), "buttons %r" % buttons(hub))
    hub.close_window()
    check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")


def main():
    with harness.Session() as session:
        demo_business_with_four_tools(session)
        nothing_installed(session)
    return 0


harness.run_in_session(main)
