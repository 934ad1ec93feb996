#!/usr/bin/python3
"""Live figures end to end: the real hub under a window manager on the demo business,
its window open but not focused. A tool's committed write (CRM in WAL mode, its
connection kept open as a running tool keeps it) shows on the page within 2 s, read
over AT-SPI, also through a database that is a link into another folder; a program
installed while the hub runs shows too; with nothing changing, the hub opens no tool
database for 10 s; the data folder renamed away and back is watched again. A second
hub that can place no watch (the test switch TALLOWBY_TEST_REFUSE_WATCHES) shows a write
within 5 s by its periodic look, its page says updates may take a few seconds, and it
still opens no database while nothing changes; once watches can be placed again, the
page stops saying so and a write shows within 2 s.
Opens are counted with inotify on the tools' folders, so any read the hub makes is
seen, whatever starts it.

    live_test.py TALLOWBY MAKE_DEMO_BUSINESS
"""
import ctypes
import os
import sqlite3
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_figures  # noqa: E402
import harness  # noqa: E402
from harness import check, suite_table  # noqa: E402

TALLOWBY = sys.argv[1]
MAKE_DEMO_BUSINESS = sys.argv[2]

HUB_ENV = {"LANG": "en_US.UTF-8"}
# How soon a committed write must show on the page.
LIVE_LIMIT_S = 2.0
# How soon it must show where no watch can be placed (looked at every 2 s).
SLOWER_LIMIT_S = 5.0
# What the page says while some tool's files are only looked at periodically.
SLOWER_WORDS = "may take a few seconds to show here"
# How long an idle hub is watched for reads.
IDLE_S = 10

IN_OPEN = 0x20
IN_NONBLOCK = 0o4000


class OpenCounter:
    """Counts opens of files in the given folders (inotify's IN_OPEN)."""

    def __init__(self, folders):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        check(self.fd >= 0, "inotify_init1 failed")
        for folder in folders:
            if self.libc.inotify_add_watch(self.fd, folder.encode(), IN_OPEN) < 0:
                raise harness.Failed("cannot watch %s" % folder)

    def take(self):
        """The names opened since the last call."""
        names = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return names
            offset = 0
            while offset < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                names.append(name)
                offset += 16 + length

    def close(self):
        os.close(self.fd)


def add_fake_tool(home, key):
    """A tool program that does nothing."""
    harness.add_fake_tool(home, demo_figures.PRODUCT_NAMES[key], key, "exit 0\n")


def seconds_until_shown(hub, text, limit):
    """Reads the page over and over until `text` is on it; the seconds that took."""
    start = time.monotonic()
    while True:
        if text in hub.texts():
            return time.monotonic() - start
        if time.monotonic() - start > limit:
            raise harness.Failed("%r did not show within %s s" % (text, limit))


def shows_within(hub, text, limit, what):
    """`what` (a write) puts `text` on the page within `limit` seconds; says how long."""
    took = seconds_until_shown(hub, text, 20)
    print("%s showed after %.2f s" % (what, took))
    check(took <= limit, "%s took %.2f s to show" % (what, took))


def add_contact(crm, name):
    crm.execute("INSERT INTO customers (name, next_action) VALUES (?, '')", (name,))


def check_idle(opens):
    """Nothing changes now: the hub reads nothing."""
    time.sleep(2)
    opens.take()
    time.sleep(IDLE_S)
    idle = opens.take()
    check(idle == [], "an idle hub opened %r in %s s" % (idle, IDLE_S))


def database_folders(home):
    return [os.path.dirname(os.path.join(home.data, path))
            for path in demo_figures.DATABASES.values()]


def open_crm(home):
    crm = sqlite3.connect(os.path.join(home.data, demo_figures.DATABASES["crm"]),
                          isolation_level=None)
    check(crm.execute("PRAGMA journal_mode=WAL").fetchone()[0] == "wal", "CRM is not in WAL mode")
    return crm


def watched_hub(session):
    """Writes, a linked database, a new program, idle and a renamed data folder."""
    home = session.sandbox("watched")
    harness.add_demo_business(MAKE_DEMO_BUSINESS, home)
    installed = suite_table.all_but("expenses")
    for key in installed:
        add_fake_tool(home, key)
    # The quotes database is kept on "another drive", behind a link.
    quotes_path = os.path.join(home.data, demo_figures.DATABASES["quotes"])
    drive = os.path.join(home.root, "drive")
    os.makedirs(drive)
    kept_quotes = os.path.join(drive, "quotes.db")
    os.rename(quotes_path, kept_quotes)
    os.symlink(kept_quotes, quotes_path)
    crm = open_crm(home)
    manager = harness.start_window_manager(session, home)
    other = None
    try:
        hub = session.start_hub(TALLOWBY, home, env=HUB_ENV)
        window = hub.wait_window()
        hub.wait_for_text("8 contacts")
        hub.wait_for_text(suite_table.active(len(installed)))
        hub.wait_for_text("3 open")
        check(not any(SLOWER_WORDS in text for text in hub.texts()),
              "the page says updates may be slower while every file is watched")
        other = harness.unfocus(session, window)

        opens = OpenCounter(database_folders(home) + [drive])
        try:
            # Settle: whatever the focus change started is over before counting.
            time.sleep(2)
            opens.take()

            # The CRM tool commits a new contact and keeps its connection open, so
            # the commit sits in the -wal alone.
            add_contact(crm, "Dana Reyes")
            shows_within(hub, "9 contacts", LIVE_LIMIT_S, "a committed write")
            check(any(name.startswith("crm.db") for name in opens.take()),
                  "the counter saw no read of the CRM database")
            check(harness.active_window(session) != window, "the hub's window took the focus")

            # A write through the link, by a tool that keeps its connection open.
            quotes = sqlite3.connect(quotes_path, isolation_level=None)
            try:
                quotes.execute("PRAGMA journal_mode=WAL")
                quotes.execute("INSERT INTO quotes (number, customer, title, issue_date, status)"
                               " VALUES ('Q-LINK', 'Linked Ltd', 'Cakes', '2026-01-01', 'sent')")
                shows_within(hub, "4 open", LIVE_LIMIT_S, "a write through a linked database")
            finally:
                quotes.close()

            # A program installed while the hub runs shows too.
            add_fake_tool(home, "expenses")
            seconds_until_shown(hub, suite_table.active(len(installed) + 1), 20)

            check_idle(opens)
        finally:
            opens.close()

        # The data folder renamed away and back: the path leads to it again, and it
        # is watched again.
        aside = home.data + ".aside"
        os.rename(home.data, aside)
        time.sleep(1)
        os.rename(aside, home.data)
        time.sleep(2)
        add_contact(crm, "Eli Moss")
        shows_within(hub, "10 contacts", LIVE_LIMIT_S, "a write after the data folder came back")

        hub.close_window()
        check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")
    finally:
        crm.close()
        if other is not None:
            other.terminate()
            other.wait()
        manager.terminate()
        manager.wait()


def unwatched_hub(session):
    """No watch can be placed: the periodic look shows a write, and reads nothing idle."""
    home = session.sandbox("unwatched")
    harness.add_demo_business(MAKE_DEMO_BUSINESS, home)
    for key in suite_table.all_but("expenses"):
        add_fake_tool(home, key)
    refuse = os.path.join(home.root, "refuse-watches")
    open(refuse, "w").close()
    crm = open_crm(home)
    manager = harness.start_window_manager(session, home)
    other = None
    try:
        hub = session.start_hub(TALLOWBY, home,
                                env=dict(HUB_ENV, TALLOWBY_TEST_REFUSE_WATCHES=refuse))
        window = hub.wait_window()
        hub.wait_for_text("8 contacts")
        names = [tool["name"] for tool in suite_table.TOOLS]
        hub.wait_for_text(", ".join(names[:-1]) + " and " + names[-1] + " " + SLOWER_WORDS)
        other = harness.unfocus(session, window)
        opens = OpenCounter(database_folders(home))
        try:
            time.sleep(2)
            opens.take()
            add_contact(crm, "Dana Reyes")
            shows_within(hub, "9 contacts", SLOWER_LIMIT_S, "without watches a write")
            check_idle(opens)
        finally:
            opens.close()

        # Watches can be placed again: the hub goes back to them, and the page stops
        # saying updates may be slower.
        os.remove(refuse)
        harness.wait_until(lambda: not any(SLOWER_WORDS in text for text in hub.texts()),
                           20, "the page to stop saying updates may be slower")
        time.sleep(1)
        add_contact(crm, "Eli Moss")
        shows_within(hub, "10 contacts", LIVE_LIMIT_S, "with watches back a write")
        hub.close_window()
        check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")
    finally:
        crm.close()
        if other is not None:
            other.terminate()
            other.wait()
        manager.terminate()
        manager.wait()


def main():
    with harness.Session() as session:
        watched_hub(session)
        unwatched_hub(session)
    return 0


harness.run_in_session(main)
