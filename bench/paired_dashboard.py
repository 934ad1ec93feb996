#!/usr/bin/env python3
"""get_dashboard of two tallowby-cli builds, paired and alternating, on one data home.

    bench/paired_dashboard.py BEFORE_CLI AFTER_CLI DATA_HOME [ROUNDS]

DATA_HOME is an XDG data home, e.g. one bench/make_rows wrote. One unrecorded run of
each first, then ROUNDS rounds of A B, B A, ...; each time is from just before the
program starts to its exit, output to /dev/null. Prints min / median / max of each and
the median of the rounds' own ratios (after / before), which holds up best on a machine
whose speed changes from second to second (docs/benchmarks.md).
"""
import os
import statistics
import subprocess
import sys
import time


def run_once(cli, env):
    start = time.perf_counter()
    subprocess.run([cli, "call", "get_dashboard"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000.0


def main():
    before, after, home = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    env = dict(os.environ, XDG_DATA_HOME=home)
    for cli in (before, after):
        run_once(cli, env)
    times = {before: [], after: []}
    ratios = []
    for r in range(rounds):
        order = (before, after) if r % 2 == 0 else (after, before)
        got = {cli: run_once(cli, env) for cli in order}
        for cli, ms in got.items():
            times[cli].append(ms)
        ratios.append(got[after] / got[before])
    for name, cli in (("before", before), ("after", after)):
        t = times[cli]
        print("%-6s ms: %.1f / %.1f / %.1f" % (name, min(t), statistics.median(t), max(t)))
    print("ratio of medians: %.3f" % (statistics.median(times[after]) /
                                      statistics.median(times[before])))
    print("median of the rounds' ratios: %.3f" % statistics.median(ratios))


if __name__ == "__main__":
    main()
