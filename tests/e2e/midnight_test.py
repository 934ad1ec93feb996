#!/usr/bin/python3
"""The day turns end to end: the real hub on the demo business, its window open but
not focused, on a faked clock (libfaketime moves the clock of the hub and of its web
process alike). It starts ten faked minutes before midnight and shows 30 November;
then the clock is moved to just after midnight through libfaketime's file, and with
nobody touching anything the page shows 1 December's figures within a minute, read
over AT-SPI. No real time is spent waiting for midnight: only the page's own look at
the clock, every few seconds, is waited for.

    midnight_test.py TALLOWBY MAKE_DEMO_BUSINESS
"""
import calendar
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import check, suite_table  # noqa: E402

TALLOWBY = sys.argv[1]
MAKE_DEMO_BUSINESS = sys.argv[2]

LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
DAY = "2026-11-30"
MIDNIGHT = calendar.timegm((2026, 12, 1, 0, 0, 0))
# How long before the faked midnight the hub starts: far more than the window and its
# first load take on a loaded machine, so 30 November is surely shown first.
LEAD_S = 600
# How soon after midnight the new day must show.
LIMIT_S = 60

# Row headers of the six months' table: the current month is the one "so far".
BEFORE = "November 2026 (so far)"
AFTER = "December 2026 (so far)"


def main():
    check(os.path.exists(LIBFAKETIME), "libfaketime is missing (Debian's faketime package)")
    with harness.Session() as session:
        home = session.sandbox()
        # The demo business as it stands on 30 November.
        subprocess.run([MAKE_DEMO_BUSINESS, "--today", DAY, "--tools", "none", home.data], check=True)
        for key in suite_table.all_but("expenses"):
            harness.add_tool_program(home, key, "exit 0\n")
        # libfaketime reads the offset from this file (at most a second old), so the
        # test can move the clock of the running hub.
        clock = os.path.join(home.root, "faketime")

        def set_clock(moment):
            with open(clock + ".new", "w") as file:
                file.write("%+d\n" % (moment - int(time.time())))
            os.replace(clock + ".new", clock)
        set_clock(MIDNIGHT - LEAD_S)
        manager = harness.start_window_manager(session, home)
        other = None
        try:
            # Every process of the hub runs the same offset from the real clock, so the
            # web process's "now" and SQLite's agree; timers keep the real monotonic clock.
            real_midnight = time.time() + LEAD_S
            hub = session.start_hub(TALLOWBY, home, env={
                "LANG": "en_US.UTF-8",
                "TZ": "UTC",
                "LD_PRELOAD": LIBFAKETIME,
                "FAKETIME_TIMESTAMP_FILE": clock,
                "FAKETIME_CACHE_DURATION": "1",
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
            check(BEFORE in hub.texts(), "the page left 30 November before midnight")

            # Midnight, a second ago.
            set_clock(MIDNIGHT + 1)
            real_midnight = time.time() - 1

            # The accessibility tree follows a redraw a moment later, so a read in
            # between may find part of each day: wait for the whole new day.
            def new_day(texts):
                return (AFTER in texts and BEFORE not in texts
                        and any(text.startswith("Good morning") for text in texts))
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
