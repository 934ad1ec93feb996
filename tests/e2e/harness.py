"""End-to-end harness: runs the real `tallowby` in a virtual display and reads it.

Use from a test script run by /usr/bin/python3 (CTest passes the program's path):

    import harness

    def main():
        with harness.Session() as session:                  # Xvfb on a free display
            home = session.sandbox()                          # empty data/cache/home folders
            harness.add_business(home, "invoice", "Acme", "EUR")   # a tool database
            hub = session.start_hub(TALLOWBY, home, args=["junk"])
            window = hub.wait_window()                        # X window id of "Tallowby"
            hub.wait_for_text("Good morning, Acme")           # page text over AT-SPI
            hub.close_window()                                # a real WM_DELETE_WINDOW
            assert hub.wait_exit() == 0

    harness.run_in_session(main)   # re-runs the script under its own session D-Bus

- `check(condition, what)`: raises `Failed(what)` unless `condition` holds.
- `suite_table` (imported here): the suite's tool table as the build wrote it; every
  tool, place, card and "N of M" comes from it.
- `run_in_session(main)`: AT-SPI needs a session bus; the script re-executes itself
  under `dbus-run-session` (once) and exits with main()'s status; a failing
  `assert` or `harness.Failed` ends it non-zero.
- `Session`: starts Xvfb (free display via -displayfd) and stops it, together with
  every hub it started, on exit; `sandbox()` gives a `Sandbox` with `.data`, `.cache`,
  `.config`, `.home`, all under a temporary folder removed on exit.
- `add_business(sandbox, tool, name, currency)`: writes the tool's SQLite database
  with its `business` row (id 1); `tool_db(sandbox, tool)` gives its path.
- `add_fake_browser(sandbox)`: registers a desktop "browser" for http, https, mailto
  and tel in the sandbox (a .desktop file and mimeapps.list); returns the path of
  the file where it appends every address it is given, one per line.
- `session.start_hub(program, sandbox, args=(), env=None)`: starts `program` with
  the sandbox as its HOME and XDG folders (plus any `env` entries) and gives a `Hub`.
- `Hub`: `.process` (subprocess.Popen), `.pid`, `wait_window()`, `title()`,
  `window_geometry()` (inner width, height), `normal_hints()` (xprop WM_NORMAL_HINTS
  text), `window_icon()` ((width, height, ARGB pixel words) of the first
  _NET_WM_ICON image), `accessible()` (its AT-SPI application), `texts()` (every
  name and text on the page), `wait_for_text(sub)` (the first text containing
  `sub`), `click(x, y)` (a real primary-button click inside the window),
  `close_window()`, `wait_exit()`, `descendants()` (pids of the hub's child
  processes, e.g. web processes, taken while it runs).
- `add_fake_tool(sandbox, folder, key, script)`: installs a stand-in tool program `key`
  in the data folder's `folder` (the tool's program folder) that runs the shell
  `script`; gives its path. `add_tool_program(sandbox, key, script)` does so at the
  tool's own place from the table.
- `page_buttons(installed, chips, coming)`: the page's buttons in order (cards from the table)
  with the tools `installed` and the stat `chips` shown.
- `start_window_manager(session, sandbox)`: openbox on the session's display, for
  tests that activate windows; gives its Popen (the session does not stop it).
- `lines_of(path)`: a record file's lines, none while it does not exist.
- `add_demo_business(program, sandbox)`: runs `program` (make_demo_business) to write
  the demo business's databases, dated from today, with no tool programs.
- `wait_until(check, timeout, what)`: polls check() until it is truthy.
- `accessibles(root)`: `root` and every AT-SPI node below it, depth first; a node that
  goes while it is read (a redraw, a dialog closing) is left out.
"""

import ctypes
import datetime
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import suite_table  # noqa: E402

_SESSION_FLAG = "TALLOWBY_E2E_IN_SESSION"



class Failed(Exception):
    """A check of the end-to-end test did not hold."""


def check(condition, what):
    """Ends the test with `what` when `condition` does not hold."""
    if not condition:
        raise Failed(what)


def run_in_session(main):
    """Runs main() inside a private session D-Bus and exits with its status."""
    if os.environ.get(_SESSION_FLAG) != "1":
        env = dict(os.environ)
        env[_SESSION_FLAG] = "1"
        env.pop("NO_AT_BRIDGE", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # The accessibility bus keeps its socket under XDG_RUNTIME_DIR or ~/.cache;
        # a second session running at the same time (another test) would take over a
        # shared one, so every session gets folders of its own.
        private = tempfile.mkdtemp(prefix="tallowby-e2e-session-")
        try:
            for name in ("XDG_RUNTIME_DIR", "XDG_CACHE_HOME"):
                env[name] = os.path.join(private, name.lower())
                os.mkdir(env[name], 0o700)
            argv = ["dbus-run-session", "--", sys.executable] + sys.argv
            status = subprocess.call(argv, env=env)
        finally:
            shutil.rmtree(private, ignore_errors=True)
        sys.exit(status)
    try:
        status = main()
    except (Failed, AssertionError) as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
    sys.exit(status or 0)


def wait_until(check, timeout, what):
    """Polls check() until it returns something truthy; raises Failed after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed("timed out waiting for %s" % what)
        time.sleep(0.2)


class Sandbox:
    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.data = os.path.join(root, "data")
        self.cache = os.path.join(root, "cache")
        self.config = os.path.join(root, "config")
        for folder in (self.home, self.data, self.cache, self.config):
            os.makedirs(folder, exist_ok=True)


def tool_db(sandbox, tool):
    return os.path.join(sandbox.data, suite_table.database(tool))


def add_business(sandbox, tool, name, currency="USD"):
    path = tool_db(sandbox, tool)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE IF NOT EXISTS business "
                   "(id INTEGER PRIMARY KEY, name TEXT, currency TEXT)")
        db.execute("INSERT OR REPLACE INTO business VALUES (1, ?, ?)", (name, currency))
    return path


def add_fake_browser(sandbox):
    record = os.path.join(sandbox.root, "browser-opened.txt")
    program = os.path.join(sandbox.root, "fake-browser")
    with open(program, "w") as script:
        script.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % record)
    os.chmod(program, 0o755)
    applications = os.path.join(sandbox.data, "applications")
    os.makedirs(applications, exist_ok=True)
    schemes = ["http", "https", "mailto", "tel"]
    with open(os.path.join(applications, "fake-browser.desktop"), "w") as entry:
        entry.write("[Desktop Entry]\nType=Application\nName=Fake Browser\n"
                    "Exec=%s %%u\nMimeType=%s\n"
                    % (program, "".join("x-scheme-handler/%s;" % s for s in schemes)))
    with open(os.path.join(sandbox.config, "mimeapps.list"), "w") as defaults:
        defaults.write("[Default Applications]\n")
        for scheme in schemes:
            defaults.write("x-scheme-handler/%s=fake-browser.desktop\n" % scheme)
    return record


class _X11:
    """Just enough Xlib to send WM_DELETE_WINDOW the way a window manager does."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]

    def __init__(self, display_name):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise Failed("cannot open display %s" % display_name)

    def send_delete_window(self, window):
        protocols = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        delete = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        message = self.ClientMessage()
        message.type = 33  # ClientMessage
        message.send_event = 1
        message.display = self.display
        message.window = window
        message.message_type = protocols
        message.format = 32
        message.data[0] = delete
        message.data[1] = 0  # CurrentTime
        event = self.Event()
        ctypes.memmove(ctypes.addressof(event), ctypes.addressof(message),
                       ctypes.sizeof(message))
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)

    def close(self):
        self.lib.XCloseDisplay(self.display)


class Hub:
    def __init__(self, session, program, sandbox, args, extra_env):
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)
        env.update({
            "DISPLAY": session.display,
            "HOME": sandbox.home,
            "XDG_DATA_HOME": sandbox.data,
            "XDG_CACHE_HOME": sandbox.cache,
            "XDG_CONFIG_HOME": sandbox.config,
            # Xvfb has no GPU: software drawing only, for the test alone.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        })
        env.update(extra_env or {})
        self.session = session
        self.process = subprocess.Popen([program] + list(args), env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pid = self.process.pid
        self._window = None

    def wait_window(self, timeout=30):
        def find():
            if self.process.poll() is not None:
                raise Failed("tallowby ended early with status %s: %s"
                             % (self.process.returncode, self.process.stderr.read().decode()))
            # Visible top-level windows titled "Tallowby" whose _NET_WM_PID is this hub
            # (xdotool's own --pid filter does not combine reliably with --name).
            found = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "^Tallowby$"],
                env=self.session.env, capture_output=True, text=True).stdout.split()
            for window in found:
                owner = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"],
                                       env=self.session.env, capture_output=True,
                                       text=True).stdout
                if owner.strip().endswith("= %d" % self.pid):
                    return int(window)
            return None
        self._window = wait_until(find, timeout, "the Tallowby window")
        return self._window

    def window_geometry(self):
        """(width, height) of the window's inside, from xwininfo."""
        info = subprocess.run(["xwininfo", "-id", str(self._window)], env=self.session.env,
                              capture_output=True, text=True, check=True).stdout
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        return width, height

    def normal_hints(self):
        return subprocess.run(["xprop", "-id", str(self._window), "WM_NORMAL_HINTS"],
                              env=self.session.env, capture_output=True, text=True,
                              check=True).stdout

    def window_icon(self):
        text = subprocess.run(["xprop", "-id", str(self._window), "-notype", "32c",
                               "_NET_WM_ICON"], env=self.session.env, capture_output=True,
                              text=True, check=True).stdout
        if "=" not in text:
            raise Failed("the window has no icon: %r" % text)
        words = [int(word) for word in text.split("=", 1)[1].replace(",", " ").split()]
        width, height = words[0], words[1]
        return width, height, words[2:2 + width * height]

    def title(self):
        return subprocess.run(["xdotool", "getwindowname", str(self._window)],
                              env=self.session.env, capture_output=True, text=True,
                              check=True).stdout.rstrip("\n")

    def accessible(self, timeout=30):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi

        def find():
            desktop = Atspi.get_desktop(0)
            for index in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(index)
                try:
                    if app is not None and app.get_process_id() == self.pid:
                        return app
                except Exception:
                    continue
            return None
        return wait_until(find, timeout, "the hub on the accessibility bus")

    def texts(self):
        """Every accessible name and text below the hub's application."""
        found = []

        def walk(node, depth):
            if node is None or depth > 60:
                return
            try:
                name = node.get_name()
                if name:
                    found.append(name)
                text = node.get_text_iface()
                if text is not None:
                    content = text.get_text(0, text.get_character_count())
                    if content:
                        found.append(content)
                for index in range(node.get_child_count()):
                    walk(node.get_child_at_index(index), depth + 1)
            except Exception:
                return
        walk(self.accessible(), 0)
        return found

    def wait_for_text(self, substring, timeout=30):
        def find():
            for text in self.texts():
                if substring in text:
                    return text
            return None
        return wait_until(find, timeout, "page text containing %r" % substring)

    def descendants(self):
        """Pids of every process below the hub, read from /proc."""
        children = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as stat:
                        parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    continue
                children.setdefault(parent, []).append(int(entry))
        result, queue = [], [self.pid]
        while queue:
            for child in children.get(queue.pop(), []):
                result.append(child)
                queue.append(child)
        return result

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", str(self._window), str(x), str(y),
                        "click", "1"], env=self.session.env, check=True)

    def close_window(self):
        x11 = _X11(self.session.display)
        try:
            x11.send_delete_window(self._window)
        finally:
            x11.close()

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failed("tallowby did not end within %s s" % timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Session:
    def __init__(self):
        self.hubs = []
        self.root = None
        self.xvfb = None
        self.display = None
        self.env = None

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="tallowby-e2e-")
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets when its last client leaves, and a
        # client that connects during the reset is turned away. Tests that stop one
        # hub and window manager and start the next met exactly that.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display_number:
            number = display_number.readline().strip()
        if not number:
            raise Failed("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display)
        # The number is announced as the server starts listening; a client is only
        # sure to get in once a first connection has gone through, so the hub is
        # never the first to try.
        wait_until(lambda: subprocess.run(["xdpyinfo"], env=self.env,
                                          stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL).returncode == 0,
                   10, "the virtual display to accept clients")
        return self

    def sandbox(self, name="sandbox"):
        return Sandbox(os.path.join(self.root, name))

    def start_hub(self, program, sandbox, args=(), env=None):
        hub = Hub(self, program, sandbox, args, env)
        self.hubs.append(hub)
        return hub

    def __exit__(self, *error):
        for hub in self.hubs:
            hub.stop()
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)
        return False


def add_fake_tool(sandbox, folder, key, script):
    folder_path = os.path.join(sandbox.data, folder)
    os.makedirs(folder_path, exist_ok=True)
    program = os.path.join(folder_path, key)
    with open(program, "w") as file:
        file.write("#!/bin/sh\n" + script)
    os.chmod(program, 0o755)
    return program


def add_tool_program(sandbox, key, script):
    tool = suite_table.BY_KEY[key]
    return add_fake_tool(sandbox, tool["program_folder"], tool["program"], script)


def page_buttons(installed, chips, coming=()):
    """The page's buttons in order, the tools `installed`, the groups of Money coming
    in with invoices in them (`coming`) and the stat `chips` shown: Refresh, Print, each
    installed tool's quick-create, the groups, the chips, then each card's Open or Get,
    in card order, and the bundle."""
    cards = suite_table.CARDS
    return (["Refresh", "Print"] + [tool["card"]["create"] for tool in cards if tool["key"] in installed]
            + list(coming) + chips
            + ["Open " + tool["name"] if tool["key"] in installed
               else "Get it \u00b7 %s, %s" % (tool["card"]["price"], tool["name"]) for tool in cards]
            + ["Get the bundle"])


def start_window_manager(session, sandbox):
    env = dict(session.env, HOME=sandbox.home, XDG_CONFIG_HOME=sandbox.config,
               XDG_CACHE_HOME=sandbox.cache, XDG_DATA_HOME=sandbox.data)
    # Its output goes to a file, quoted if it fails to start (it has, on a loaded machine).
    log = open(os.path.join(sandbox.root, "openbox.log"), "w+")
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                               stdout=log, stderr=subprocess.STDOUT)

    def running():
        if manager.poll() is not None:
            raise Failed("openbox ended with status %s" % manager.returncode)
        root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=session.env,
                              capture_output=True, text=True).stdout
        return "window id" in root
    try:
        wait_until(running, 15, "openbox to manage the display")
    except Failed as error:
        log.seek(0)
        raise Failed("%s; openbox said: %r" % (error, log.read()))
    return manager


def active_window(session):
    found = subprocess.run(["xdotool", "getactivewindow"], env=session.env,
                           capture_output=True, text=True).stdout.strip()
    return int(found) if found else None


def unfocus(session, window):
    """Another window takes the focus, as when the user works in a tool; the caller
    ends the process it returns."""
    other = subprocess.Popen(["xmessage", "-name", "elsewhere", "elsewhere"],
                             env=session.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    found = wait_until(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--classname", "elsewhere"],
        env=session.env, capture_output=True, text=True).stdout.split(),
        15, "the other window")
    subprocess.run(["xdotool", "windowactivate", "--sync", found[-1]], env=session.env,
                   check=True)
    if active_window(session) == window:
        raise Failed("the hub's window still has the focus")
    return other


def lines_of(path):
    if not os.path.exists(path):
        return []
    with open(path) as record:
        return record.read().splitlines()


def add_demo_business(program, sandbox):
    today = datetime.date.today().isoformat()
    subprocess.run([program, "--today", today, "--tools", "none", sandbox.data], check=True)


def accessibles(root):
    found = []

    def walk(node, depth):
        if node is None or depth > 60:
            return
        try:
            found.append(node)
            for index in range(node.get_child_count()):
                walk(node.get_child_at_index(index), depth + 1)
        except Exception:
            return  # gone while it was read
    walk(root, 0)
    return found
