#!/usr/bin/python3
"""Starts the hub in the current X display, waits until its dashboard is drawn, writes
a PNG of the window and closes the window the way a window manager would.

Meant to run inside a virtual display and its own D-Bus session (scripts/demo starts
Xvfb and dbus-run-session for it). The hub's environment (XDG_DATA_HOME and so on) is
the caller's.

    capture_dashboard.py --hub build/tallowby --out shot.png [--size 1120x768]
        [--expect TEXT]

"Drawn" means: the page's level-1 heading (the greeting) is in the accessibility tree
and holds TEXT when given, the window is no longer one plain colour, and two grabs of
it a moment apart are the same.
Exit status 0 when the PNG was written and the hub closed with status 0.
"""

import argparse
import ctypes
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Atspi, Gdk, GdkX11, GLib  # noqa: E402


class CaptureError(Exception):
    pass


def wait_for(what, probe, timeout):
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            raise CaptureError("timed out waiting for " + what)
        time.sleep(0.2)


def hub_window(pid):
    """The X window id of the hub's visible top-level window, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True)
    ids = [int(line) for line in found.stdout.split()]
    return ids[-1] if ids else None


def accessible_text(node):
    try:
        if "Text" in node.get_interfaces():
            return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except GLib.Error:
        pass
    return node.get_name() or ""


def greeting(pid):
    """The text of the page's heading, once the dashboard has replaced the loading line."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        pending = [app]
        while pending:
            node = pending.pop()
            try:
                if node.get_role() == Atspi.Role.HEADING:
                    text = accessible_text(node)
                    if text.startswith("Good "):
                        return text
                pending.extend(node.get_child_at_index(j) for j in range(node.get_child_count()))
            except GLib.Error:
                continue  # a node that went away while the page was being rebuilt
    return None


def grab(window_id):
    display = Gdk.Display.get_default()
    root = Gdk.get_default_root_window()
    window = GdkX11.X11Window.foreign_new_for_display(display, window_id)
    x, y = window.get_origin()[1:]
    width, height = window.get_width(), window.get_height()
    return Gdk.pixbuf_get_from_window(root, x, y, width, height)


def same(a, b):
    return (a is not None and b is not None and a.get_width() == b.get_width()
            and a.get_height() == b.get_height()
            and a.get_pixels() == b.get_pixels())


def painted(shot):
    """True once the window shows more than a plain background."""
    pixels, step = shot.get_pixels(), shot.get_n_channels()
    colours = {pixels[i:i + 3] for i in range(0, len(pixels) - 2, step * 7)}
    return len(colours) > 8


def send_delete_window(window_id):
    """Asks the window to close with WM_DELETE_WINDOW, as a window manager's close does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):  # XEvent is 24 longs wide
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise CaptureError("cannot open the X display to close the window")
    try:
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window_id
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def capture(hub, out, expect, size, timeout):
    process = subprocess.Popen([hub], stdin=subprocess.DEVNULL)
    try:
        window_id = wait_for("the hub's window", lambda: hub_window(process.pid), timeout)
        if size:
            width, height = size
            subprocess.run(["xdotool", "windowsize", "--sync", str(window_id), str(width),
                            str(height)], check=True, timeout=10)
        heading = wait_for("the dashboard's greeting", lambda: greeting(process.pid), timeout)
        if expect and expect not in heading:
            raise CaptureError(f"the greeting reads {heading!r}, not one with {expect!r}")
        # Drawn: the web view has painted (the window is no longer one plain colour)
        # and the picture holds still across a short wait.
        last = [None]

        def settled():
            time.sleep(0.5)
            shot = grab(window_id)
            done = painted(shot) and same(shot, last[0])
            last[0] = shot
            return shot if done else None

        shot = wait_for("the window to finish drawing", settled, timeout)
        shot.savev(out, "png", ["compression"], ["9"])
        send_delete_window(window_id)
        status = process.wait(timeout=timeout)
        if status != 0:
            raise CaptureError(f"the hub ended with status {status} after closing its window")
        return heading
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hub", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--expect", default="")
    parser.add_argument("--size", default="", help="WIDTHxHEIGHT to resize the window to")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    size = tuple(int(n) for n in args.size.split("x")) if args.size else None
    if Gdk.Display.get_default() is None:
        print("capture_dashboard: no X display to start the hub in", file=sys.stderr)
        return 1
    try:
        heading = capture(args.hub, os.path.abspath(args.out), args.expect, size, args.timeout)
    except (CaptureError, subprocess.SubprocessError) as error:
        print(f"capture_dashboard: {error}", file=sys.stderr)
        return 1
    print(f"capture_dashboard: drew {heading!r}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
