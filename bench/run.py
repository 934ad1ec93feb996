"""The benchmark driver behind scripts/bench: makes the data homes, runs the programs
in paired, alternating rounds and prints Markdown tables (min / median / max, ratios).

    /usr/bin/python3 bench/run.py --build build-bench --work build-bench/bench-work
        [--rounds N] [--startup-rounds N] [--skip-summary] [--skip-dashboard]
        [--skip-locked] [--skip-startup] [--startup-cache warm|cold|both]
        [--skip-activations] [--live [--live-rounds N]]

The start-up part needs an X display and a session D-Bus: scripts/bench runs this
under dbus-run-session with a private Xvfb in DISPLAY.
"""

import argparse
import json
import os
import platform
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

import activations
import drawn
import live
import tool_table

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

# Rows per tool database; None is a data home with no databases at all.
SIZES = [None, 0, 10**3, 10**4, 10**5, 10**6]
DASHBOARD_SIZES = [10**3, 10**5, 10**6, 10**7]


def say(text):
    print("bench: " + text, file=sys.stderr, flush=True)


def size_name(rows):
    if rows is None:
        return "empty home"
    if rows == 0:
        return "0 rows"
    return "10^%d rows" % len(str(rows)[1:])


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# ---- Timing ------------------------------------------------------------------------

def run_once(argv, env):
    """Wall time in ms of one run from just before exec to its end, output discarded."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, null.fileno(), 1), (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, status = os.waitpid(pid, 0)
        elapsed = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("bench: %s failed with status %s" % (argv[0], status))
    return elapsed


def paired(commands, rounds, env):
    """Times each command `rounds` times, alternating the order every round (A B, B A,
    ...) after one unrecorded warm-up run each. Gives a list of times per command."""
    for argv in commands:
        run_once(argv, env)
    times = [[] for _ in commands]
    for round_number in range(rounds):
        order = list(range(len(commands)))
        if round_number % 2:
            order.reverse()
        for index in order:
            times[index].append(run_once(commands[index], env))
    return times


def spread(values, digits=1):
    return "%.*f / %.*f / %.*f" % (digits, min(values), digits, statistics.median(values),
                                   digits, max(values))


def ratio(a, b):
    return "%.2f×" % (statistics.median(a) / statistics.median(b))


# ---- Data homes --------------------------------------------------------------------

def data_home(work, build, rows):
    """A data home with `rows` rows per tool database, made again on a new day (its
    figures are dated relative to today)."""
    home = os.path.join(work, "homes", "none" if rows is None else str(rows))
    stamp = os.path.join(home, ".made")
    today = time.strftime("%Y-%m-%d")
    if os.path.exists(stamp) and open(stamp).read() == today:
        return home
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    if rows is not None:
        say("writing %s per database" % size_name(rows))
        subprocess.run([os.path.join(build, "bench", "make_rows"), home, str(rows)], check=True)
    with open(stamp, "w") as f:
        f.write(today)
    return home


def env_for(home, work):
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = home
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    return env


def same_figures(cli_json, floor_json):
    cli, floor = json.loads(cli_json), json.loads(floor_json)
    return all(cli.get(key) == value for key, value in floor.items())


# ---- Parts of the bench --------------------------------------------------------------

def peak_kib(argv, env):
    """The peak resident memory in KiB of one run."""
    with open(os.devnull, "wb") as null:
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, null.fileno(), 1), (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, _, usage = os.wait4(pid, 0)
    return usage.ru_maxrss


def bench_dashboard(build, work, rounds):
    """get_dashboard, summary and get_summary against the one-pass floor (one plain
    SELECT of the figures' columns per table, every value stepped through) and the
    11-statement floor, paired, at each size."""
    cli = os.path.join(build, "tallowby-cli")
    one_pass = [os.path.join(build, "bench", "pass_floor")]
    statements = [os.path.join(build, "bench", "sql_floor")]
    commands = {"get_dashboard": [cli, "call", "get_dashboard"],
                "summary": [cli, "summary"],
                "get_summary": [cli, "call", "get_summary"]}
    lines = ["| Rows per table | One-pass floor ms | 11-statement floor ms | `get_dashboard` ms"
             " | vs one pass | `summary` ms | vs one pass | vs 11 statements | `get_summary` ms"
             " | vs one pass | Peak MB (`get_dashboard`) | Rounds |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for rows in DASHBOARD_SIZES:
        home = data_home(work, build, rows)
        env = env_for(home, work)
        answer = json.loads(subprocess.run(commands["get_dashboard"], env=env,
                                           capture_output=True, text=True, check=True).stdout)
        if answer["unread"]:
            raise SystemExit("bench: figures unread on %s: %s" % (size_name(rows),
                                                                 answer["unread"]))
        count = rounds if rows <= 10**5 else max(3, rounds // 3) if rows <= 10**6 else 3
        say("timing the dashboard against the floors on %s (%d rounds)" % (size_name(rows), count))
        times = paired([one_pass, statements] + list(commands.values()), count, env)
        floor, floor_statements, dashboard, summary, get_summary = times

        def against(these, base):
            return "%.2f×" % statistics.median([a / b for a, b in zip(these, base)])
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %.0f | %d |" % (
            size_name(rows), spread(floor), spread(floor_statements), spread(dashboard),
            against(dashboard, floor), spread(summary), against(summary, floor),
            against(summary, floor_statements), spread(get_summary),
            against(get_summary, floor), peak_kib(commands["get_dashboard"], env) / 1024, count))
    lines.append("")
    lines.append("Ratios are medians of each round's ratio (the runs of a round are back to back).")
    return lines


def bench_summary(build, work, rounds):
    cli = os.path.join(build, "tallowby-cli")
    floor = os.path.join(build, "bench", "sql_floor")
    lines = ["| Data home | SQL floor ms (min / median / max) | `tallowby-cli summary` ms"
             " (min / median / max) | Ratio (medians) | Rounds |", "|---|---|---|---|---|"]
    for rows in SIZES:
        home = data_home(work, build, rows)
        env = env_for(home, work)
        answers = [subprocess.run(argv, env=env, capture_output=True, text=True, check=True).stdout
                   for argv in ([cli, "summary"], [floor])]
        if not same_figures(*answers):
            raise SystemExit("bench: the floor and tallowby-cli disagree on %s:\n%s%s"
                             % (size_name(rows), *answers))
        count = rounds if rows is None or rows <= 10**4 else max(5, rounds // 6)
        say("timing summary on %s (%d rounds)" % (size_name(rows), count))
        floor_times, cli_times = paired([[floor], [cli, "summary"]], count, env)
        lines.append("| %s | %s | %s | %s | %d |" % (size_name(rows), spread(floor_times),
                                                     spread(cli_times),
                                                     ratio(cli_times, floor_times), count))
    return lines


def bench_empty_mains(build, work, rounds):
    names = ["empty_sqlite", "empty_cli_libs", "empty_cli_libs_with_gio"]
    labels = ["SQLite alone (the floor's libraries)", "tallowby-cli's libraries today",
              "tallowby-cli's libraries with GIO (before the lean start)"]
    commands = [[os.path.join(build, "bench", name)] for name in names]
    say("timing empty programs (%d rounds)" % rounds)
    times = paired(commands, rounds, env_for(data_home(work, build, None), work))
    lines = ["| Empty `main()` linked to | ms (min / median / max) | Ratio to SQLite alone |",
             "|---|---|---|"]
    for label, values in zip(labels, times):
        lines.append("| %s | %s | %s |" % (label, spread(values, 2), ratio(values, times[0])))
    return lines


def bench_static_cxx(build, work, rounds):
    """The one lever left for the summary's start: the C++ runtime linked in."""
    cli = os.path.join(build, "tallowby-cli")
    static = os.path.join(build, "bench", "tallowby-cli-static-cxx")
    floor = os.path.join(build, "bench", "sql_floor")
    lines = ["| Data home | SQL floor ms | `tallowby-cli` ms (ratio) | with libstdc++ linked in"
             " ms (ratio) |", "|---|---|---|---|"]
    for rows in (None, 10**3):
        say("timing the C++ runtime lever on %s (%d rounds)" % (size_name(rows), rounds))
        env = env_for(data_home(work, build, rows), work)
        floor_t, cli_t, static_t = paired([[floor], [cli, "summary"], [static, "summary"]],
                                          rounds, env)
        lines.append("| %s | %s | %s (%s) | %s (%s) |" % (
            size_name(rows), spread(floor_t, 2), spread(cli_t, 2), ratio(cli_t, floor_t),
            spread(static_t, 2), ratio(static_t, floor_t)))
    return lines


def bench_locked(build, work):
    """The snapshot with every tool's database held under an exclusive lock."""
    home = data_home(work, build, 10**3)
    holders = []
    try:
        for relative in tool_table.databases(build):
            holder = sqlite3.connect(os.path.join(home, relative), isolation_level=None)
            # A rollback-journal database under an EXCLUSIVE lock turns every reader away.
            holder.execute("PRAGMA locking_mode=EXCLUSIVE")
            holder.execute("BEGIN EXCLUSIVE")
            holders.append(holder)
        say("timing the snapshot with every database locked (about a minute)")
        cli = os.path.join(build, "tallowby-cli")
        start = time.perf_counter()
        done = subprocess.run([cli, "summary"], env=env_for(home, work), capture_output=True,
                              text=True)
        seconds = time.perf_counter() - start
    finally:
        for holder in holders:
            holder.execute("ROLLBACK")
            holder.close()
    reported = [line for line in done.stderr.splitlines() if line.strip()]
    return ["| Case | Time | Exit status | Lines on standard error |", "|---|---|---|---|",
            "| all %d databases locked (10^3 rows each) | %.1f s | %d | %d |"
            % (len(holders), seconds, done.returncode, len(reported))], reported


def bench_pings(build, work, seconds=15):
    """Round trips of the window manager's _NET_WM_PING while the hub's loads wait on a
    locked database (CRM), timed by the e2e test's pinger."""
    home = os.path.join(work, "homes", "pings")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    subprocess.run([os.path.join(build, "make_demo_business"), home], check=True,
                   stdout=subprocess.DEVNULL)
    holder = sqlite3.connect(os.path.join(home, tool_table.database(build, "crm")),
                             isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    hub = subprocess.Popen([os.path.join(build, "tallowby")], env=env_for(home, work),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                 str(hub.pid)], capture_output=True, text=True,
                                check=True, timeout=60).stdout.split()[0]
        say("pinging the window for %d s while CRM is locked" % seconds)
        pinger = subprocess.Popen(
            [sys.executable, os.path.join(REPO, "tests", "e2e", "responsive_test.py"), "--ping",
             os.environ["DISPLAY"], window, str(seconds)], stdout=subprocess.PIPE, text=True)
        # Each focus reloads the page, so loads keep waiting on the lock meanwhile.
        while pinger.poll() is None:
            subprocess.run(["xdotool", "windowfocus", window], check=False)
            time.sleep(2)
        trips = json.loads(pinger.communicate()[0])
    finally:
        hub.terminate()
        hub.wait()
        holder.execute("ROLLBACK")
        holder.close()
    answered = sorted(trip * 1000 for _, trip in trips if trip is not None)
    over = sum(1 for trip in answered if trip >= 100)
    return ["| Pings | Answered | Round trip ms (median / 95th pct / worst) | 100 ms or more |",
            "|---|---|---|---|",
            "| %d | %d | %.1f / %.1f / %.1f | %d |" % (
                len(trips), len(answered), statistics.median(answered),
                answered[int(0.95 * (len(answered) - 1))], answered[-1], over)]


def static_dashboard(build, work, home):
    """The static copy of the dashboard for the demo business."""
    cli = os.path.join(build, "tallowby-cli")
    env = env_for(home, work)
    answers = {}
    for command in ("get_summary", "get_dashboard"):
        done = subprocess.run([cli, "call", command], env=env, capture_output=True, text=True)
        if done.returncode == 0:
            answers[command] = json.loads(done.stdout)
    answers_file = os.path.join(work, "answers.json")
    with open(answers_file, "w") as f:
        json.dump(answers, f)
    out = os.path.join(work, "static")
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run(["node", os.path.join(HERE, "static_dashboard.mjs"), os.path.join(REPO, "ui"),
                    answers_file, out], check=True)
    return "file://" + os.path.join(out, "index.html")


def bench_startup(build, work, rounds, cache):
    """Start-up to drawn and memory of the hub, the bare window and Chromium. With a
    "warm" cache all runs share one cache home (and one Chromium profile), filled by an
    unrecorded run of each program first; with a "cold" one every run gets an empty
    cache home and profile, as a first start after installing or after the engine's
    caches were cleared. The engines keep their compiled shaders there, which is most
    of the difference."""
    home = os.path.join(work, "homes", "demo")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.dirname(home), exist_ok=True)  # run alone, nothing made it yet
    subprocess.run([os.path.join(build, "make_demo_business"), home], check=True,
                   stdout=subprocess.DEVNULL)
    address = static_dashboard(build, work, home)
    programs = [
        ("the hub (`tallowby`)", lambda profile: [os.path.join(build, "tallowby")]),
        ("bare WebKitGTK window, static copy",
         lambda profile: [os.path.join(build, "bench", "bare_window"), address]),
    ]
    notes = []
    chromium = shutil.which("chromium")
    if chromium:
        # --test-type: without it Chromium puts a bar over the page about the
        # unsupported --no-sandbox, and the bar is part of what is drawn.
        flags = ["--no-first-run", "--no-default-browser-check", "--password-store=basic",
                 "--window-position=0,0", "--window-size=1120,768", "--test-type"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to start as root otherwise
            notes.append("Chromium ran with `--no-sandbox` (it refuses to start as root "
                         "otherwise).")
        programs.append(("Chromium `--app`, static copy",
                         lambda profile: [chromium, "--app=" + address,
                                          "--user-data-dir=" + profile] + flags))
    else:
        notes.append("Chromium is not installed: its row is skipped.")

    runs = [0]

    def measure(program):
        if cache == "warm":
            caches = os.path.join(work, "cache")
        else:
            runs[0] += 1
            caches = os.path.join(work, "cold-caches", str(runs[0]))
            shutil.rmtree(caches, ignore_errors=True)
        env = env_for(home, work)
        env["XDG_CACHE_HOME"] = caches
        try:
            return drawn.measure(program(os.path.join(caches, "chromium-profile")), env=env)
        finally:
            if cache == "cold":
                shutil.rmtree(caches, ignore_errors=True)

    # Warm-up, also when the caches are cold: the programs' files in the page cache,
    # the engines' data folders, the accessibility bus.
    for _, program in programs:
        measure(program)
    results = [[] for _ in programs]
    for round_number in range(rounds):
        order = list(range(len(programs)))
        order = order[round_number % len(order):] + order[:round_number % len(order)]
        for index in order:
            say("start-up round %d (%s cache): %s" % (round_number + 1, cache,
                                                      programs[index][0]))
            results[index].append(measure(programs[index][1]))

    def column(index, key, scale=1.0):
        return [run[key] * scale for run in results[index]]

    lines = ["| Program | Drawn ms (min / median / max) | Window shown ms (median) |"
             " First content ms (median) | PSS MB (min / median / max) |"
             " Private MB (min / median / max) |",
             "|---|---|---|---|---|---|"]
    for index, (label, _) in enumerate(programs):
        lines.append("| %s | %s | %.0f | %.0f | %s | %s |" % (
            label, spread(column(index, "drawn_ms"), 0),
            statistics.median(column(index, "window_ms")),
            statistics.median(column(index, "content_ms")),
            spread(column(index, "pss_kb", 1 / 1024), 0),
            spread(column(index, "private_kb", 1 / 1024), 0)))
    lines.append("")
    lines.append("| Ratio (medians) | Drawn | PSS | Private |")
    lines.append("|---|---|---|---|")
    for index in range(1, len(programs)):
        lines.append("| hub / %s | %s | %s | %s |" % (
            programs[index][0], ratio(column(0, "drawn_ms"), column(index, "drawn_ms")),
            ratio(column(0, "pss_kb"), column(index, "pss_kb")),
            ratio(column(0, "private_kb"), column(index, "private_kb"))))
    return lines, notes, results


def fresh_demo_home(build, work, name):
    """A data home of its own holding the demo business, made anew."""
    home = os.path.join(work, "homes", name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.dirname(home), exist_ok=True)
    subprocess.run([os.path.join(build, "make_demo_business"), home], check=True,
                   stdout=subprocess.DEVNULL)
    return home


def bench_activations(build, work, rounds):
    home = fresh_demo_home(build, work, "demo")
    say("loads per window activation, %d rounds" % rounds)
    result = activations.measure(os.path.join(build, "tallowby"), home, rounds)
    counts = sorted(set(result["loads"]))
    return ["| Activations | Loads per activation (each seen) | Loads at start-up |",
            "|---|---|---|",
            "| %d | %s | %d |" % (rounds, ", ".join(str(n) for n in counts),
                               result["opens_at_start"])]


def bench_live(build, work, rounds):
    """Live-update latency and idle cost, watched and on the periodic look."""
    home = fresh_demo_home(build, work, "live")
    idle_s = 60
    say("live updates, %d rounds and %d idle seconds, twice" % (rounds, idle_s))
    result = live.measure(os.path.join(build, "tallowby"), home, rounds, idle_s)

    def seconds(values):
        found = [value for value in values if value is not None]
        missed = len(values) - len(found)
        text = spread([value * 1000 for value in found], 0) if found else "none"
        return text + (" (%d not seen)" % missed if missed else "")

    rows = ["| Files | Commit to the hub's read, ms (min / median / max) | Commit to the "
            "screen still again, ms | CPU time idle, hub and web processes | Databases "
            "opened idle |",
            "|---|---|---|---|---|"]
    for key, name in (("watched", "watched"), ("unwatched", "no watch: periodic look")):
        run = result[key]
        rows.append("| %s | %s | %s | %.2f s in %d s | %d |" % (
            name, seconds(run["read_s"]), seconds(run["shown_s"]), run["idle_cpu_s"],
            run["idle_s"], run["idle_opens"]))
    return rows


def bench_sizes(build):
    lines = ["| Program | Stripped size |", "|---|---|"]
    for name in ("tallowby", "tallowby-cli", "bench/tallowby-cli-static-cxx", "bench/sql_floor",
                 "bench/bare_window"):
        path = os.path.join(build, name)
        if not os.path.exists(path):
            continue
        with tempfile.TemporaryDirectory() as scratch:
            stripped = os.path.join(scratch, "stripped")
            subprocess.run(["strip", "-o", stripped, path], check=True)
            lines.append("| `%s` | %d KiB |" % (os.path.basename(name),
                                                 round(os.path.getsize(stripped) / 1024)))
    return lines


def versions():
    def first_line(argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True).stdout.splitlines()[0]
        except (OSError, IndexError):
            return "not installed"
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                            text=True).stdout.strip()
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return ["- Machine: %s, %d cores, %s %s" % (cpu, os.cpu_count(), platform.system(),
                                                platform.release()),
            "- SQLite %s, WebKitGTK %s, %s" % (sqlite3.sqlite_version, webkit,
                                               first_line(["chromium", "--version"]))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--startup-rounds", type=int, default=5)
    parser.add_argument("--skip-summary", action="store_true",
                        help="skip tallowby-cli against the floor and the empty programs")
    parser.add_argument("--skip-dashboard", action="store_true",
                        help="skip get_dashboard against get_summary")
    parser.add_argument("--skip-locked", action="store_true")
    parser.add_argument("--skip-startup", action="store_true")
    parser.add_argument("--startup-cache", choices=["warm", "cold", "both"], default="both",
                        help="start-up with the engines' caches kept between runs, empty"
                             " for every run, or both tables")
    parser.add_argument("--skip-activations", action="store_true")
    parser.add_argument("--live", action="store_true",
                        help="only the live-update latency and the idle cost")
    parser.add_argument("--live-rounds", type=int, default=10)
    args = parser.parse_args()
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    out = ["## Run of %s" % time.strftime("%Y-%m-%d %H:%M %Z"), ""]
    out += versions()
    out.append("- Load average before: %s" % load())
    out.append("")
    if args.live:
        out += ["### Live updates", ""]
        out += bench_live(build, work, args.live_rounds)
        out += ["", "- Load average after: %s" % load()]
        print("\n".join(out))
        return
    if not args.skip_summary:
        out += ["### `tallowby-cli summary` against the SQL floor", ""]
        out += bench_summary(build, work, args.rounds)
        out += ["", "### What loading the libraries costs", ""]
        out += bench_empty_mains(build, work, args.rounds)
        out += ["", "### Lever: `tallowby-cli` with the C++ runtime linked in", ""]
        out += bench_static_cxx(build, work, args.rounds)
    if not args.skip_dashboard:
        out += ["", "### `get_dashboard` against `get_summary`", ""]
        out += bench_dashboard(build, work, args.rounds)
    if not args.skip_locked:
        out += ["", "### Worst case: every database locked", ""]
        table, reported = bench_locked(build, work)
        out += table
        if reported:
            out += ["", "Standard error of that run:", ""] + ["    " + line for line in reported]
    if not args.skip_locked and not args.skip_startup:
        out += ["", "### The window answering pings while a database is locked", ""]
        out += bench_pings(build, work)
    if not args.skip_startup:
        caches = ["warm", "cold"] if args.startup_cache == "both" else [args.startup_cache]
        for cache in caches:
            out += ["", "### Start-up to dashboard drawn, and memory 3 s later (%s cache)"
                    % cache, ""]
            table, notes, _ = bench_startup(build, work, args.startup_rounds, cache)
            out += table
            if notes:
                out += [""] + ["- " + note for note in notes]
    if not args.skip_activations:
        out += ["", "### Loads per window activation", ""]
        out += bench_activations(build, work, args.startup_rounds * 4)
    out += ["", "### Stripped sizes", ""]
    out += bench_sizes(build)
    out += ["", "- Load average after: %s" % load()]
    print("\n".join(out))


if __name__ == "__main__":
    main()
