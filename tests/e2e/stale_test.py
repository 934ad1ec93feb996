#!/usr/bin/python3
"""Never stale after a change a person makes: the real hub on the demo business, its
window open but not focused, read over AT-SPI. Taking away the permission to read the
CRM database (chmod 000), then its folder's, shows "not read" within 3 s; giving it back
(chmod 644, 755) shows the figures within 3 s. A tool holding an exclusive lock on the
CRM database while the hub reads (a sqlite3 process in BEGIN EXCLUSIVE, held ~8 s)
leaves it "not read"; within 3 s of the lock's release the figures show again.

The hub runs without the power to pass over file permissions (as root it would read a
chmod 000 file anyway): its bounding set lacks CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH.

    stale_test.py TALLOWBY MAKE_DEMO_BUSINESS
"""
import os
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_figures  # noqa: E402
import harness  # noqa: E402

TALLOWBY = sys.argv[1]
MAKE_DEMO_BUSINESS = sys.argv[2]

HUB_ENV = {"LANG": "en_US.UTF-8"}
# How soon the page must show the true state after a change or a release.
LIMIT_S = 3.0
# The CRM card's figure while its database reads.
READ_WORDS = "8 contacts"
UNREAD_WORDS = "not read"
LOCK_HELD_S = 8


def check(condition, what):
    if not condition:
        raise harness.Failed(what)


def reads(hub):
    texts = hub.texts()
    return READ_WORDS in texts and not any(UNREAD_WORDS in text for text in texts)


def unread(hub):
    texts = hub.texts()
    return READ_WORDS not in texts and any(UNREAD_WORDS in text for text in texts)


def shows_within(hub, state, limit, what, since=None):
    """The page reaches `state` within `limit` s of `since` (default now)."""
    start = time.monotonic() if since is None else since
    while not state(hub):
        if time.monotonic() - start > 20:
            raise harness.Failed("%s: the page did not show it within 20 s; it shows %r"
                                 % (what, hub.texts()))
        time.sleep(0.1)
    took = time.monotonic() - start
    print("%s showed after %.2f s" % (what, took))
    check(took <= limit, "%s took %.2f s to show" % (what, took))


def program_without_file_permission_override():
    """The hub's command line: as root, with the power to pass over permissions dropped."""
    if os.geteuid() != 0:
        return TALLOWBY, []
    return "/usr/bin/setpriv", ["--bounding-set=-dac_override,-dac_read_search", "--", TALLOWBY]


def hold_exclusive_lock(db):
    """A sqlite3 process that takes the database's exclusive lock and keeps it until its
    input ends; returns once the lock is held."""
    holder = subprocess.Popen(["sqlite3", db], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    holder.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n")
    holder.stdin.flush()
    check(holder.stdout.readline().strip() == "held", "sqlite3 did not take the lock")
    return holder


def main():
    with harness.Session() as session:
        home = session.sandbox()
        harness.add_demo_business(MAKE_DEMO_BUSINESS, home)
        harness.add_fake_tool(home, demo_figures.PRODUCT_NAMES["crm"], "crm", "exit 0\n")
        crm = os.path.join(home.data, demo_figures.DATABASES["crm"])
        crm_folder = os.path.dirname(crm)
        quotes = os.path.join(home.data, demo_figures.DATABASES["quotes"])
        manager = harness.start_window_manager(session, home)
        other = None
        try:
            program, args = program_without_file_permission_override()
            hub = session.start_hub(program, home, args=args, env=HUB_ENV)
            window = hub.wait_window()
            hub.wait_for_text(READ_WORDS)
            other = harness.unfocus(session, window)
            time.sleep(2)

            os.chmod(crm, 0o000)
            shows_within(hub, unread, LIMIT_S, "the database made unreadable")
            os.chmod(crm, 0o644)
            shows_within(hub, reads, LIMIT_S, "the database made readable again")

            os.chmod(crm_folder, 0o000)
            shows_within(hub, unread, LIMIT_S, "its folder made unreadable")
            os.chmod(crm_folder, 0o755)
            shows_within(hub, reads, LIMIT_S, "its folder made readable again")

            # A tool takes the lock and writes nothing; another tool's commit makes the
            # hub read while the lock is held, so CRM reads as busy.
            holder = hold_exclusive_lock(crm)
            locked_at = time.monotonic()
            try:
                writer = sqlite3.connect(quotes, isolation_level=None)
                writer.execute("INSERT INTO quotes (number, customer, title, issue_date, status)"
                               " VALUES ('Q-LOCK', 'Lock Ltd', 'Cakes', '2026-01-01', 'draft')")
                writer.close()
                shows_within(hub, unread, LOCK_HELD_S, "the database locked", since=locked_at)
                time.sleep(max(0.0, LOCK_HELD_S - (time.monotonic() - locked_at)))
            finally:
                holder.stdin.write("COMMIT;\n")
                holder.stdin.close()
                holder.wait()
            shows_within(hub, reads, LIMIT_S, "the lock released")
            check(harness.active_window(session) != window, "the hub's window took the focus")

            hub.close_window()
            check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")
        finally:
            for path, mode in ((crm_folder, 0o755), (crm, 0o644)):
                if os.path.exists(path):
                    os.chmod(path, mode)
            if other is not None:
                other.terminate()
                other.wait()
            manager.terminate()
            manager.wait()
    return 0


harness.run_in_session(main)
