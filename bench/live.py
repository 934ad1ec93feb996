"""Live updates: how soon a tool's committed write reaches the hub's screen, and what
an idle hub costs, with its files watched and with no watch to be had.

    /usr/bin/python3 bench/live.py [--rounds N] [--idle-s S] -- TALLOWBY DATA_HOME

Run it in an otherwise empty X display with a session D-Bus (scripts/bench's Xvfb, no
window manager, so no focus change reloads the page). The Expenses database is put in
WAL mode and a writer connection is kept open, as a running tool keeps it. Each round
waits for quiet, commits one expense dated today (which changes "Spent" at the top of
the page, always in view) and takes two times from just before the commit: the hub's
first open of the Expenses database (inotify IN_OPEN: the reload starting) and
the last change of the screen (DAMAGE reports and whole-screen grabs, as drawn.py
does) once the screen has held still for 500 ms. Then the hub is left alone for
--idle-s seconds: CPU time of the hub and every process below it (/proc/PID/stat),
and the databases it opened meanwhile. The second run does the same with the test
switch TALLOWBY_TEST_REFUSE_WATCHES set, so every file falls back to the periodic look.
Prints one JSON object: {"watched": {...}, "unwatched": {...}}.
"""

import argparse
import json
import os
import select
import sqlite3
import subprocess
import sys
import tempfile
import time

import activations
import drawn

QUIET_S = 0.5
TIMEOUT_S = 15.0


def cpu_seconds(pids):
    """User and system time of `pids`, summed, in seconds."""
    ticks = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def wait_still(screen, quiet_s, timeout_s, start=None):
    """Seconds from `start` (now when not given) to the last change of the screen,
    once it held still for `quiet_s`; None when it didn't change."""
    start = time.monotonic() if start is None else start
    previous, _ = screen.grab()
    last_change = None
    while True:
        now = time.monotonic()
        if last_change is not None and now - (start + last_change) >= quiet_s:
            return last_change
        if now - start > timeout_s:
            return last_change
        select.select([screen.fd], [], [], 0.025)
        if screen.take_damage():
            checksum, _ = screen.grab()
            if checksum != previous:
                previous = checksum
                last_change = time.monotonic() - start


def drain(opens):
    """Forgets the opens seen so far."""
    opens.take(0.05)


def first_open(opens, name, start, timeout_s):
    """Seconds from `start` to the first open of `name` seen by `opens`."""
    while time.monotonic() - start < timeout_s:
        counts = opens.take(0.01)
        if counts[name]:
            return time.monotonic() - start
    return None


def one_run(tallowby, data_home, rounds, idle_s, extra_env):
    env = dict(os.environ, XDG_DATA_HOME=data_home, **extra_env)
    name = "com.tallowby.expenses/expenses.db"
    tool = sqlite3.connect(os.path.join(data_home, name), isolation_level=None)
    tool.execute("PRAGMA journal_mode=WAL")
    today = time.strftime("%Y-%m-%d")
    screen = drawn.Screen()
    opens = activations.Opens(data_home)
    hub = subprocess.Popen([tallowby], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        if wait_still(screen, 1.0, 60) is None:
            raise SystemExit("live: the hub drew nothing")
        reads, shown = [], []
        for round_number in range(rounds):
            time.sleep(1.5)
            drain(opens)
            screen.take_damage()
            start = time.monotonic()
            tool.execute("INSERT INTO expenses (expense_date, category, description, amount)"
                         " VALUES (?, 'Bench', 'Round', ?)", (today, round_number + 1))
            read = first_open(opens, name, start, TIMEOUT_S)
            reads.append(read)
            shown.append(wait_still(screen, QUIET_S, TIMEOUT_S, start))
        time.sleep(3)
        drain(opens)
        pids = drawn.descendants(hub.pid)
        before = cpu_seconds(pids)
        idle_opens = opens.take(idle_s)
        after = cpu_seconds(pids)
        return {"read_s": reads, "shown_s": shown, "idle_s": idle_s,
                "idle_cpu_s": round(after - before, 3),
                "idle_opens": sum(idle_opens.values())}
    finally:
        drawn.stop(hub.pid)
        tool.close()


def measure(tallowby, data_home, rounds, idle_s):
    watched = one_run(tallowby, data_home, rounds, idle_s, {})
    with tempfile.TemporaryDirectory() as folder:
        refuse = os.path.join(folder, "refuse-watches")
        open(refuse, "w").close()
        unwatched = one_run(tallowby, data_home, rounds, idle_s,
                            {"TALLOWBY_TEST_REFUSE_WATCHES": refuse})
    return {"watched": watched, "unwatched": unwatched}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--idle-s", type=float, default=60)
    parser.add_argument("tallowby")
    parser.add_argument("data_home")
    args = parser.parse_args()
    print(json.dumps(measure(args.tallowby, args.data_home, args.rounds, args.idle_s)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
