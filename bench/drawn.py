"""Start-up to "dashboard drawn" and memory, for one program in an X display.

    /usr/bin/python3 bench/drawn.py [--quiet-ms 1000] [--settle-s 3] -- PROGRAM ARGS...

Run it inside an otherwise empty X server (scripts/bench starts Xvfb with a black
root window and no window manager). It prints one JSON object:

    {"window_ms": ..., "content_ms": ..., "drawn_ms": ..., "pss_kb": ..., "private_kb": ...}

How "drawn" is found: before starting the program it asks the X server (DAMAGE
extension) to report every change to the screen. Each report wakes it; it then grabs
the whole screen (XGetImage, at most once per 25 ms while reports keep coming) and
compares the grab with the previous one. The time of a change is the time of the last
damage report before the grab that differed. The program counts as drawn once the
screen has held still for --quiet-ms with content on it (more than a few colours: not
the black root, not a blank window); "drawn_ms" is the time from just before exec to
the last change. "window_ms" is the first change of all (the window appearing) and
"content_ms" the first grab with content. Identical repaints are reports without a
change, so they don't count.

Memory: --settle-s seconds after drawn, the proportional set size (PSS, from
/proc/PID/smaps_rollup) of the program and every process below it (WebKit's web and
network processes, Chromium's renderers, GPU and utility processes), summed, and
beside it their private memory (Private_Clean + Private_Dirty), which other programs
sharing the same libraries don't change.
The program and everything it started are then killed.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import select
import signal
import sys
import time
import zlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class Screen:
    """The X display's root window: damage reports and whole-screen grabs."""

    kZPixmap = 2
    kDamageReportNonEmpty = 3
    kDamageNotify = 0

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.damage_lib = ctypes.CDLL("libXdamage.so.1")
        x, d = self.x, self.damage_lib
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        d.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int)]
        d.XDamageCreate.restype = ctypes.c_ulong
        d.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        d.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_ulong]
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("drawn.py: cannot open the X display")
        self.root = x.XDefaultRootWindow(self.display)
        self.width = x.XDisplayWidth(self.display, 0)
        self.height = x.XDisplayHeight(self.display, 0)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not d.XDamageQueryExtension(self.display, ctypes.byref(event_base),
                                       ctypes.byref(error_base)):
            raise SystemExit("drawn.py: the X server has no DAMAGE extension")
        self.damage_event = event_base.value + self.kDamageNotify
        # Damage on the root window covers everything drawn on the screen.
        self.damage = d.XDamageCreate(self.display, self.root, self.kDamageReportNonEmpty)
        x.XSync(self.display, 0)
        self.fd = x.XConnectionNumber(self.display)

    def take_damage(self):
        """True when the screen changed since the last call (and re-arms the report)."""
        damaged = False
        event = XEvent()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))
            if event.type == self.damage_event:
                damaged = True
        if damaged:
            self.damage_lib.XDamageSubtract(self.display, self.damage, 0, 0)
            self.x.XFlush(self.display)
        return damaged

    def grab(self):
        """(checksum, has_content) of the whole screen."""
        image = self.x.XGetImage(self.display, self.root, 0, 0, self.width, self.height,
                                 0xFFFFFFFF, self.kZPixmap)
        if not image:
            return None, False
        try:
            size = image.contents.bytes_per_line * image.contents.height
            pixels = ctypes.string_at(image.contents.data, size)
        finally:
            self.x.XDestroyImage(image)
        # Content: more colours than a blank window on a black screen has (its
        # background, a frame, the root). Sampled: every 61st pixel is plenty.
        colours = set(memoryview(pixels).cast("I")[::61])
        return zlib.crc32(pixels), len(colours) > 8


def descendants(pid):
    """pid and every process below it, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        current = pending.pop()
        found.append(current)
        pending.extend(children.get(current, []))
    return found


def memory_kb(pids):
    """(PSS, private) in KiB summed over pids, from smaps_rollup. PSS splits shared
    pages among every process that maps them, so it shrinks when other programs load
    the same libraries; private pages (Private_Clean + Private_Dirty) are the program's
    own whatever else runs."""
    pss = private = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as rollup:
                for line in rollup:
                    name, _, rest = line.partition(":")
                    if name == "Pss":
                        pss += int(rest.split()[0])
                    elif name in ("Private_Clean", "Private_Dirty"):
                        private += int(rest.split()[0])
        except OSError:
            pass  # ended in the meantime
    return pss, private


def measure(argv, quiet_ms=1000, settle_s=3.0, timeout_s=60.0, env=None, trace=False):
    screen = Screen()
    # Whatever was on screen before (the previous run's window going away) settles
    # first, so that every change seen from here on belongs to this program.
    while True:
        screen.take_damage()
        ready, _, _ = select.select([screen.fd], [], [], 0.3)
        if not ready and not screen.take_damage():
            break
    last_sum, _ = screen.grab()

    start = time.monotonic()
    # The programs' own chatter (Chromium's D-Bus complaints) is not part of the table.
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        pid = os.posix_spawn(argv[0], argv, env if env is not None else os.environ,
                             setpgroup=0, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1),
                                                        (os.POSIX_SPAWN_DUP2, null, 2)])
    finally:
        os.close(null)
    window_at = content_at = last_change_at = None
    last_damage_at = None
    pending = False
    last_grab_at = 0.0
    has_content = False
    try:
        while True:
            now = time.monotonic()
            if now - start > timeout_s:
                raise SystemExit("drawn.py: %s not drawn within %.0f s" % (argv[0], timeout_s))
            if os.waitpid(pid, os.WNOHANG) != (0, 0):
                raise SystemExit("drawn.py: %s ended before it was drawn" % argv[0])
            if screen.take_damage():
                last_damage_at = time.monotonic()
                if window_at is None:
                    window_at = last_damage_at
                pending = True
            now = time.monotonic()
            if pending and now - last_grab_at >= 0.025:
                changed_by = last_damage_at
                pending = False
                last_grab_at = now
                checksum, has_content = screen.grab()
                if trace:
                    print("drawn.py: %7.1f ms damage, grab %s%s" % (
                        (changed_by - start) * 1000.0, "changed" if checksum != last_sum
                        else "same", " with content" if has_content else ""), file=sys.stderr)
                if checksum != last_sum:
                    last_sum = checksum
                    last_change_at = changed_by
                    if has_content and content_at is None:
                        content_at = changed_by
            if (not pending and has_content and last_change_at is not None
                    and now - last_change_at >= quiet_ms / 1000.0):
                break
            wait = 0.025 if pending else 0.1
            select.select([screen.fd], [], [], wait)

        drawn_ms = (last_change_at - start) * 1000.0
        time.sleep(max(0.0, settle_s - (time.monotonic() - last_change_at)))
        pss, private = memory_kb(descendants(pid))
        return {
            "window_ms": round((window_at - start) * 1000.0, 1),
            "content_ms": round((content_at - start) * 1000.0, 1),
            "drawn_ms": round(drawn_ms, 1),
            "pss_kb": pss,
            "private_kb": private,
        }
    finally:
        stop(pid)


def reap(pid, timeout_s):
    """True once `pid` has ended and been reaped (or was reaped before)."""
    deadline = time.monotonic() + timeout_s
    while True:
        try:
            if os.waitpid(pid, os.WNOHANG) != (0, 0):
                return True
        except ChildProcessError:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


def stop(pid):
    """Ends the program, everything it started, and reaps it."""
    everyone = descendants(pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for target in everyone:
            try:
                os.kill(target, sig)
            except ProcessLookupError:
                pass
        try:
            os.killpg(pid, sig)
        except ProcessLookupError:
            pass
        if reap(pid, 3.0):
            break
    # Web processes and renderers get a moment to go before the next run.
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % p)
                                              for p in everyone[1:]):
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quiet-ms", type=float, default=1000)
    parser.add_argument("--settle-s", type=float, default=3.0)
    parser.add_argument("--timeout-s", type=float, default=60.0)
    parser.add_argument("--trace", action="store_true", help="print every change")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    argv = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not argv:
        parser.error("no program given")
    print(json.dumps(measure(argv, args.quiet_ms, args.settle_s, args.timeout_s,
                             trace=args.trace)))


if __name__ == "__main__":
    sys.exit(main())
