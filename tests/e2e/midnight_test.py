#!/usr/bin/python3
"""The day turns end to end: the real hub on the demo business, its window open but
not focused, started a few seconds before a faked midnight (libfaketime moves the
clock of the hub and of its web process alike). Before midnight the page shows 30
November; within a minute after it, with nobody touching anything, it shows 1
December's figures, read over AT-SPI.

    midnight_test.py TALLOWBY MAKE_DEMO_BUSINESS
"""
import calendar
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_figures  # noqa: E402
import harness  # noqa: E402

TALLOWBY = sys.argv[1]
MAKE_DEMO_BUSINESS = sys.argv[2]

LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
DAY = "2026-11-30"
MIDNIGHT = calendar.timegm((2026, 12, 1, 0, 0, 0))
# How long before the faked midnight the hub starts: enough for the window and its
# first load on a loaded machine, few enough that the test does not wait long.
LEAD_S = 25
# How soon after midnight the new day must show.
LIMIT_S = 60

# Row headers of the six months' table: the current month is the one "so far".
BEFORE = "November 2026 (so far)"
AFTER = "December 2026 (so far)"


def check(condition, what):
    if not condition:
        raise harness.Failed(what)


def main():
    check(os.path.exists(LIBFAKETIME), "libfaketime is missing (Debian's faketime package)")
    with harness.Session() as session:
        home = session.sandbox()
        # The demo business as it stands on 30 November.
        subprocess.run([MAKE_DEMO_BUSINESS, "--today", DAY, "--tools", "none", home.data], check=True)
        for key in ("invoice", "quotes", "inventory", "crm"):
            harness.add_fake_tool(home, demo_figures.PRODUCT_NAMES[key], key, "exit 0\n")
        manager = harness.start_window_manager(session, home)
        other = None
        try:
            # Every process of the hub runs the same offset from the real clock, so the
            # web process's "now" and SQLite's agree; timers keep the real monotonic clock.
            offset = MIDNIGHT - LEAD_S - int(time.time())
            real_midnight = time.time() + LEAD_S
            hub = session.start_hub(TALLOWBY, home, env={
                "LANG": "en_US.UTF-8",
                "TZ": "UTC",
                "LD_PRELOAD": LIBFAKETIME,
                "FAKETIME": "%+d" % offset,
                "DONT_FAKE_MONOTONIC": "1",
            })
            window = hub.wait_window()
            hub.wait_for_text(BEFORE)
            check(time.time() < real_midnight, "the hub took until midnight to show 30 November")
            texts = hub.texts()
            check(any(text.startswith("Good evening") for text in texts), "no evening greeting: %r" % texts)

            # Another window takes the focus; nothing touches the hub from now on.
            other = harness.unfocus(session, window)
            check(time.time() < real_midnight, "the other window took until midnight to open")

            # The accessibility tree follows a redraw a moment later, so a read in
            # between may find part of each day: wait for the whole new day.
            def new_day(texts):
                return (AFTER in texts and BEFORE not in texts
                        and any(text.startswith("Good morning") for text in texts))
            time.sleep(max(0.0, real_midnight - time.time()))
            while True:
                texts = hub.texts()
                if new_day(texts):
                    break
                waited = time.time() - real_midnight
                check(waited <= LIMIT_S, "1 December did not show within %s s of midnight: %r"
                      % (LIMIT_S, texts))
                time.sleep(0.5)
            print("1 December showed %.1f s after midnight" % (time.time() - real_midnight))
            check(harness.active_window(session) != window, "the hub's window took the focus")

            hub.close_window()
            check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")
        finally:
            if other is not None:
                other.terminate()
                other.wait()
            manager.terminate()
            manager.wait()
    return 0


harness.run_in_session(main)
