#!/usr/bin/python3
"""The window keeps answering while the tools' databases are slow or broken: the real
hub on the demo business, read over AT-SPI, pinged the way a window manager does.

- One tool database (CRM) held with BEGIN EXCLUSIVE while the page loads and keeps
  reloading: every _NET_WM_PING sent to the window until 20 s after the lock was taken
  is answered, none near a second late; with the lock still held, the other tools'
  figures are on the page and the notice names CRM; once the lock is gone a refresh
  reads CRM again. (How fast the answers come is measured by scripts/bench.)
- A damaged invoice database (random bytes): the notice names Invoice.
- A web process that dies: the window loads the page again and says so.

    responsive_test.py TALLOWBY MAKE_DEMO_BUSINESS
"""
import ctypes
import datetime
import json
import os
import select
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import check  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LOCK_SECONDS = 20
# A window manager offers to kill a window after about 5 s of silence. A window whose
# main loop waited on the database would miss by seconds; one that keeps answering
# stays far below this even on a crowded machine.
LATE_PING_SECONDS = 1.0
GIVE_UP_SECONDS = 5.0
PING_INTERVAL_SECONDS = 0.05
HUB_ENV = {"LANG": "en_US.UTF-8"}
FIGURES_OF_OTHER_TOOLS = ["$3,475.40 outstanding", "3 open", "$1,167.20 in stock"]
# How the notice's lines begin; each goes on with the file, the next step and that
# the hub never changes it.
BUSY_NOTICE = ("CRM data couldn't be read: "
               "the database is busy (another program is writing to it). The file: ")
DAMAGED_NOTICE = "Invoice data couldn't be read: the database file is damaged. The file: "
RESTARTED_TOAST = "The dashboard was restarted after a problem"


class Pinger:
    """Sends _NET_WM_PING to one window and times each answer, as a window manager
    would. GTK answers by sending the message back to the root window, which this
    connection watches."""

    # The same Xlib event layouts the harness sends WM_DELETE_WINDOW with.
    ClientMessage = harness._X11.ClientMessage
    Event = harness._X11.Event

    CLIENT_MESSAGE = 33
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display_name, window):
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                   ctypes.c_long, ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.display = lib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise harness.Failed("cannot open display %s" % display_name)
        self.window = window
        self.root = lib.XDefaultRootWindow(self.display)
        self.protocols = lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.ping_atom = lib.XInternAtom(self.display, b"_NET_WM_PING", 0)
        lib.XSelectInput(self.display, self.root, self.SUBSTRUCTURE_NOTIFY_MASK)
        lib.XFlush(self.display)
        self.serial = 0

    def ping(self, give_up_after):
        """Seconds until the window answered one ping, or None if it did not answer
        within give_up_after."""
        self.serial += 1
        message = self.ClientMessage()
        message.type = self.CLIENT_MESSAGE
        message.send_event = 1
        message.display = self.display
        message.window = self.window
        message.message_type = self.protocols
        message.format = 32
        message.data[0] = self.ping_atom
        message.data[1] = self.serial  # the timestamp field, used as a sequence number
        message.data[2] = self.window
        event = self.Event()
        ctypes.memmove(ctypes.addressof(event), ctypes.addressof(message),
                       ctypes.sizeof(message))
        sent = time.monotonic()
        self.lib.XSendEvent(self.display, self.window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)
        connection = self.lib.XConnectionNumber(self.display)
        while True:
            while self.lib.XPending(self.display):
                self.lib.XNextEvent(self.display, ctypes.byref(event))
                if event.type != self.CLIENT_MESSAGE:
                    continue
                answer = ctypes.cast(ctypes.byref(event),
                                     ctypes.POINTER(self.ClientMessage)).contents
                if answer.data[0] == self.ping_atom and answer.data[1] == self.serial:
                    return time.monotonic() - sent
            left = sent + give_up_after - time.monotonic()
            if left <= 0:
                return None
            select.select([connection], [], [], left)


def ping_for(display_name, window, seconds):
    """Pings until `seconds` have passed; prints [seconds since start, round trip or
    null] per ping as JSON. Runs in a process of its own so the test's AT-SPI work
    never delays an answer's reading; scripts/bench uses it too."""
    pinger = Pinger(display_name, window)
    trips = []
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        sent = time.monotonic() - start
        trips.append([sent, pinger.ping(give_up_after=GIVE_UP_SECONDS)])
        time.sleep(PING_INTERVAL_SECONDS)
    print(json.dumps(trips))


def refresh_button(hub):
    """The page's Refresh button. It sits outside the part the page redraws, so it
    stays the same node for the life of the page."""
    def find(node, depth):
        if node is None or depth > 60:
            return None
        try:
            if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == "Refresh":
                return node
            for index in range(node.get_child_count()):
                found = find(node.get_child_at_index(index), depth + 1)
                if found is not None:
                    return found
        except Exception:
            return None
        return None
    return harness.wait_until(lambda: find(hub.accessible(), 0), 30, "the Refresh button")


def demo_business(session, name):
    home = session.sandbox(name)
    subprocess.run([MAKE_DEMO_BUSINESS, "--today", datetime.date.today().isoformat(),
                    "--tools", "all", home.data], check=True, stdout=subprocess.DEVNULL)
    return home


def shows(texts, wanted):
    """Whether a text on the page is `wanted` or begins with it."""
    return any(text.startswith(wanted) for text in texts)


def texts_with(hub, wanted, timeout):
    """The page's texts once every text in `wanted` is among them (or begins one)."""
    def all_there():
        texts = hub.texts()
        return texts if all(shows(texts, text) for text in wanted) else None
    return harness.wait_until(all_there, timeout, "%r on the page" % (wanted,))


def locked_database(session):
    home = demo_business(session, "locked")
    lock = sqlite3.connect(harness.tool_db(home, "crm"), isolation_level=None)
    lock.execute("BEGIN EXCLUSIVE")
    locked_at = time.monotonic()
    try:
        hub = session.start_hub(TALLOWBY, home, env=HUB_ENV)
        window = hub.wait_window()
        # Timing starts once the page's frame is drawn (start-up has costs of its
        # own, measured elsewhere); the first load is then waiting on the lock.
        hub.wait_for_text("Refresh")
        # The pointer stays off the window: a cursor change loads the cursor theme.
        subprocess.run(["xdotool", "mousemove", "1590", "990"], env=session.env, check=True)
        refresh = refresh_button(hub)
        print("pings start %.1f s after the lock" % (time.monotonic() - locked_at))
        pinger = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--ping", session.display, str(window),
             str(LOCK_SECONDS - (time.monotonic() - locked_at))],
            env=session.env, stdout=subprocess.PIPE, text=True)
        # Loads pile up on the one waiting for the lock, and keep coming while the
        # lock lasts. The page is not read meanwhile: walking its accessible tree
        # holds the window's main loop by itself while the page redraws.
        for _ in range(3):
            Atspi.Action.do_action(refresh, 0)
        while pinger.poll() is None:
            Atspi.Action.do_action(refresh, 0)
            try:
                pinger.wait(timeout=4)
            except subprocess.TimeoutExpired:
                pass
        trips = json.loads(pinger.communicate()[0])
        # Still locked: the other tools' figures are there, and the notice names CRM.
        texts = texts_with(hub, FIGURES_OF_OTHER_TOOLS + [BUSY_NOTICE], 10)
        check("8 contacts" not in texts, "CRM's figure shown though it was not read: %r" % texts)
    finally:
        lock.execute("ROLLBACK")
        lock.close()
    check(len(trips) >= 20, "only %d pings were sent while locked" % len(trips))
    unanswered = ["%.1f s" % sent for sent, trip in trips if trip is None]
    check(not unanswered, "pings the window never answered while a tool was locked, "
          "sent at %s" % unanswered)
    worst = max(trip for _, trip in trips)
    print("%d pings while locked, all answered, worst round trip %.0f ms"
          % (len(trips), worst * 1000))
    late = ["%.0f ms at %.1f s" % (trip * 1000, sent) for sent, trip in trips
            if trip >= LATE_PING_SECONDS]
    check(not late, "the window answered pings late while a tool was locked: %s" % late)

    # With the lock gone a refresh reads CRM again and the notice goes.
    Atspi.Action.do_action(refresh, 0)
    harness.wait_until(lambda: ("8 contacts" in hub.texts() and
                                not shows(hub.texts(), BUSY_NOTICE)), 30, "CRM read again")

    # Closed while a load waits on the lock: the read is stopped and the hub ends at
    # once, with status 0, without waiting out the 5 s lock wait.
    lock = sqlite3.connect(harness.tool_db(home, "crm"), isolation_level=None)
    lock.execute("BEGIN EXCLUSIVE")
    try:
        Atspi.Action.do_action(refresh, 0)
        closed_at = time.monotonic()
        hub.close_window()
        check(hub.wait_exit(timeout=30) == 0,
              "closing the window during a load did not end the hub with status 0")
        ended_after = time.monotonic() - closed_at
        print("ended %.2f s after the window was closed during a load" % ended_after)
        check(ended_after < 3, "the hub waited %.1f s for a stopped read to end" % ended_after)
    finally:
        lock.execute("ROLLBACK")
        lock.close()


def damaged_invoices_and_a_crash(session):
    home = demo_business(session, "damaged")
    with open(harness.tool_db(home, "invoice"), "wb") as damaged:
        damaged.write(os.urandom(64 * 1024))
    hub = session.start_hub(TALLOWBY, home, env=HUB_ENV)
    hub.wait_window()
    texts = texts_with(hub, [DAMAGED_NOTICE, "$1,167.20 in stock"], 30)
    check("$3,475.40 outstanding" not in texts, "unread invoice figures shown: %r" % texts)

    # The web process dies: the page comes back in a new one and says so.
    def web_processes():
        found = []
        for pid in hub.descendants():
            try:
                with open("/proc/%d/comm" % pid) as comm:
                    if comm.read().startswith("WebKitWebProces"):
                        found.append(pid)
            except OSError:
                continue
        return found
    dead = web_processes()
    check(dead, "no web process below the hub")
    for pid in dead:
        os.kill(pid, signal.SIGKILL)
    harness.wait_until(lambda: set(web_processes()) - set(dead), 30, "a new web process")
    hub.wait_for_text(RESTARTED_TOAST, timeout=30)
    texts_with(hub, [DAMAGED_NOTICE, "$1,167.20 in stock"], 30)
    hub.close_window()
    check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")


def main():
    with harness.Session() as session:
        locked_database(session)
        damaged_invoices_and_a_crash(session)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--ping":
        ping_for(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
        sys.exit(0)
    TALLOWBY = sys.argv[1]
    MAKE_DEMO_BUSINESS = sys.argv[2]
    harness.run_in_session(main)
