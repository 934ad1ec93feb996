"""The real hub in a virtual display: window settings, the compiled-in page answering
over the bridge, arguments ignored, closing with WM_DELETE_WINDOW, two independent
starts, no display.

    window_test.py TALLOWBY [PROBE]
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import check  # noqa: E402

TALLOWBY = sys.argv[1]


def gone(pids):
    return all(not os.path.exists("/proc/%d" % pid) for pid in pids)


def first_start(session):
    home = session.sandbox("first")
    harness.add_business(home, "invoice", "Acme Tiles", "EUR")
    # A copy far from the build tree: nothing of the page may come from disk.
    program = os.path.join(home.root, "tallowby")
    shutil.copy(TALLOWBY, program)
    hub = session.start_hub(program, home,
                            args=["--help", "--display=:999", "index.html", "-x", "\u00e9"])
    hub.wait_window()

    check(hub.title() == "Tallowby", "window title %r" % hub.title())
    check(hub.window_geometry() == (1120, 768), "inner size %s" % (hub.window_geometry(),))
    hints = hub.normal_hints()
    check("program specified minimum size: 760 by 520" in hints, "minimum size: " + hints)
    check("maximum size" not in hints, "a maximum size is set: " + hints)

    width, height, pixels = hub.window_icon()
    check((width, height) == (32, 32), "window icon size %dx%d" % (width, height))
    check(pixels[0] >> 24 == 0, "icon corner is not transparent")
    check(pixels[1 * 32 + 16] == 0xFF1768FF, "icon blue is %08x" % pixels[1 * 32 + 16])

    greeting = hub.wait_for_text(", Acme Tiles")
    check(greeting.split(",")[0] in ("Good morning", "Good afternoon", "Good evening"),
          "greeting %r" % greeting)

    identifier = "com.tallowby.dashboard"
    check(os.path.isdir(os.path.join(home.data, identifier)), "engine data folder missing")
    check(os.path.isdir(os.path.join(home.cache, identifier)), "engine cache folder missing")

    helpers = hub.descendants()
    check(helpers, "no web process found under the hub")
    hub.close_window()
    status = hub.wait_exit()
    check(status == 0, "closing the window ended with status %s: %s"
          % (status, hub.process.stderr.read().decode()))
    harness.wait_until(lambda: gone(helpers), 15, "the hub's web processes to end")


def two_starts(session):
    home = session.sandbox("twice")
    harness.add_business(home, "expenses", "Second Shop")
    one = session.start_hub(TALLOWBY, home)
    two = session.start_hub(TALLOWBY, home)
    first_window, second_window = one.wait_window(), two.wait_window()
    check(first_window != second_window, "both starts share one window")
    two.wait_for_text(", Second Shop")
    one.close_window()
    check(one.wait_exit() == 0, "first hub's status")
    time.sleep(1)
    check(two.process.poll() is None, "closing one window ended the other hub")
    two.wait_for_text(", Second Shop")
    two.close_window()
    check(two.wait_exit() == 0, "second hub's status")


def no_display(session):
    home = session.sandbox("headless")
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home.home, XDG_DATA_HOME=home.data, XDG_CACHE_HOME=home.cache)
    finished = subprocess.run([TALLOWBY], env=env, capture_output=True, text=True, timeout=60)
    check(finished.returncode == 101, "status without a display: %s" % finished.returncode)
    lines = finished.stderr.splitlines()
    check(len(lines) == 1 and "running the application failed" in lines[0],
          "report without a display: %r" % finished.stderr)
    check(finished.stdout == "", "output on stdout: %r" % finished.stdout)


def main():
    with harness.Session() as session:
        first_start(session)
        two_starts(session)
        no_display(session)
    return 0


harness.run_in_session(main)
