"""Loads per window activation: how many times the hub reads the databases when the
user comes back to its window.

    /usr/bin/python3 bench/activations.py [--rounds N] -- TALLOWBY DATA_HOME

Run it in an X display with a session D-Bus and no window manager (scripts/bench's
Xvfb); it starts openbox for the activations and stops it after. Every load opens
each tool's database afresh (read-only), so loads are counted as opens of the
files, seen through inotify (IN_OPEN): nothing is added to the hub and nothing
slows it. Each round activates another window, then the hub's window, and counts
the opens from the first until 3 s after the second. Prints one JSON object:

    {"rounds": N, "loads": [per round], "opens_at_start": K}
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import select
import struct
import subprocess
import sys
import time

import tool_table

IN_OPEN = 0x20


class Opens:
    """Counts opens of the tools' database files."""

    def __init__(self, data_home, databases):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.watches = {}
        self.databases = databases
        for name in databases:
            path = os.path.join(data_home, name).encode()
            watch = libc.inotify_add_watch(self.fd, path, IN_OPEN)
            if watch < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch " + name)
            self.watches[watch] = name

    def take(self, wait_s):
        """Opens per file seen from now until `wait_s` seconds have passed."""
        counts = dict.fromkeys(self.databases, 0)
        end = time.monotonic() + wait_s
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return counts
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                watch, mask, _, length = struct.unpack_from("iIII", data, offset)
                if mask & IN_OPEN:
                    counts[self.watches[watch]] += 1
                offset += 16 + length


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def wait_for(find, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    raise SystemExit("activations: no %s after %d s" % (what, timeout))


def loads(counts):
    """Loads among `counts`: a load opens each database once, and Invoice's once more
    when the business name is looked up there first, so the fewest opens is the count."""
    return min(counts.values())


def measure(tallowby, data_home, rounds):
    env = dict(os.environ, XDG_DATA_HOME=data_home)
    # The tools from the table beside the program: tallowby and suite.json are both
    # in the build folder.
    opens = Opens(data_home, tool_table.databases(os.path.dirname(os.path.abspath(tallowby))))
    quiet = subprocess.DEVNULL
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=quiet, stderr=quiet)
    hub = other = None
    try:
        wait_for(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
            text=True).stdout, 15, "window manager")
        hub = subprocess.Popen([tallowby], env=env, stdout=quiet, stderr=quiet)
        window = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^Tallowby$"),
                          60, "hub window")[0]
        at_start = loads(opens.take(8))  # start-up: the first load, then quiet
        other = subprocess.Popen(["xmessage", "-name", "elsewhere", "elsewhere"], env=env,
                                 stdout=quiet, stderr=quiet)
        elsewhere = wait_for(lambda: xdotool("search", "--onlyvisible", "--classname",
                                             "elsewhere"), 15, "other window")[0]
        per_round = []
        for _ in range(rounds):
            xdotool("windowactivate", "--sync", elsewhere)
            leaving = loads(opens.take(1.5))  # counted too: leaving should read nothing
            xdotool("windowactivate", "--sync", window)
            per_round.append(leaving + loads(opens.take(3)))
        return {"rounds": rounds, "loads": per_round, "opens_at_start": at_start}
    finally:
        for process in (other, hub, manager):
            if process is not None:
                process.terminate()
                process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("tallowby")
    parser.add_argument("data_home")
    args = parser.parse_args()
    json.dump(measure(args.tallowby, args.data_home, args.rounds), sys.stdout)
    print()


if __name__ == "__main__":
    main()
