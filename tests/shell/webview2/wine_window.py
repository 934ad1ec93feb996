"""Running tallowby.exe under Wine in a virtual display, watched by window_probe.exe.

The Wine prefix is the caller's (scripts/test-windows makes a throw-away one); the
tests change its registry and put back what they changed.
"""
import contextlib
import os
import shutil
import subprocess
import tempfile

# The runtime's channels by the updater's identifier for each.
CHANNELS = {
    "stable": "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "beta": "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    "dev": "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    "canary": "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
}
# The updater's keys per machine and per user, in the registry's 32-bit view (which a
# 64-bit reg.exe reaches under WOW6432Node).
UPDATER_KEYS = {
    "machine": r"HKLM\Software\WOW6432Node\Microsoft\EdgeUpdate",
    "user": r"HKCU\Software\Microsoft\EdgeUpdate",
}


def updater_key(scope, kind, channel="stable"):
    """The key where the updater records a channel: kind "Clients" (its version, pv) or
    "ClientState" (its folder, EBWebView)."""
    return rf"{UPDATER_KEYS[scope]}\{kind}\{CHANNELS[channel]}"


PER_MACHINE_KEY = updater_key("machine", "Clients")
PER_USER_KEY = updater_key("user", "Clients")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*args, check=True):
    # Wine's chatter goes to a file, never to a pipe that ctest holds open.
    with tempfile.TemporaryFile() as log:
        status = subprocess.run(["wine", *args], stdout=log, stderr=log, timeout=300).returncode
        if check and status != 0:
            log.seek(0)
            raise RuntimeError(f"wine {' '.join(args)}: {status}: {log.read()[-2000:]!r}")
    return status


def set_registry_text(key, name, value):
    wine("reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f")


def set_runtime_entry(key, version):
    """Writes pv under `key`, or removes the key when `version` is None."""
    if version is None:
        wine("reg", "delete", key, "/f", check=False)
    else:
        set_registry_text(key, "pv", version)


def clear_updater_keys():
    for key in UPDATER_KEYS.values():
        wine("reg", "delete", key, "/f", check=False)


@contextlib.contextmanager
def no_runtime_entries():
    """No runtime recorded for any channel inside the block and afterwards."""
    clear_updater_keys()
    try:
        yield
    finally:
        clear_updater_keys()


def unix_path(windows):
    with tempfile.TemporaryFile() as log:
        return subprocess.run(["winepath", "-u", windows], stdout=subprocess.PIPE, stderr=log,
                              text=True, check=True).stdout.strip()


def local_app_data():
    """The prefix's %LOCALAPPDATA% as a Unix path."""
    with tempfile.TemporaryDirectory() as folder:
        answer = os.path.join(folder, "answer.txt")
        wine("cmd", "/c", f"echo %LOCALAPPDATA%> {windows_path(answer)}")
        with open(answer, encoding="utf-8", errors="replace") as text:
            return unix_path(text.read().strip())


@contextlib.contextmanager
def installed_engine(engine, folder):
    """`engine` as the runtime's engine library below `folder` (a Unix path), for x64
    programs, inside the block."""
    library_folder = os.path.join(folder, "EBWebView", "x64")
    os.makedirs(library_folder, exist_ok=True)
    shutil.copy(engine, os.path.join(library_folder, "EmbeddedBrowserWebView.dll"))
    try:
        yield os.path.join(library_folder, "EmbeddedBrowserWebView.dll")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@contextlib.contextmanager
def environment(**variables):
    """Environment variables for the programs started inside the block."""
    previous = {name: os.environ.get(name) for name in variables}
    os.environ.update(variables)
    try:
        yield
    finally:
        for name, value in previous.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


@contextlib.contextmanager
def display_scale(dpi):
    """The prefix's display scale inside the block, as Wine takes it from LogPixels."""
    keys = [r"HKCU\Control Panel\Desktop",
            r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"]
    for key in keys:
        wine("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
    try:
        yield
    finally:
        for key in keys:
            wine("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "96", "/f")


@contextlib.contextmanager
def virtual_display(size="1600x1000"):
    """An Xvfb display for the block; without one Wine shows no dialog at all."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    previous = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = ":" + number
    try:
        yield
    finally:
        if previous is None:
            del os.environ["DISPLAY"]
        else:
            os.environ["DISPLAY"] = previous
        server.terminate()
        server.wait(timeout=30)


class Observation:
    """What the probe saw: windows [(class, title, width, height)], dialog children
    [(class, text)], the exit status (None on a timeout) and the program's output."""

    def __init__(self, report, output):
        self.windows, self.children, self.status, self.shrunk = [], [], None, None
        for line in report.splitlines():
            kind, _, rest = line.partition(" ")
            if kind == "window":
                cls, title, width, height = rest.split("|")
                self.windows.append((cls, title, int(width), int(height)))
            elif kind == "child":
                self.children.append(tuple(rest.split("|", 1)))
            elif kind == "shrunk":
                self.shrunk = tuple(int(part) for part in rest.split("|"))
            elif kind == "exit" and rest != "timeout":
                self.status = int(rest)
        self.output = output

    def __repr__(self):
        return f"windows={self.windows} children={self.children} status={self.status} " \
               f"output={self.output!r}"


def watch(probe, program, action, ready=None, desktop=None, desktop_name="tallowby-test"):
    """Starts `program` under `probe`, which does `action` ("press", "close" or
    "shrink": as "close", but the program has to close itself) once the file `ready`
    exists. With `desktop` ("WxH") both run on a Wine desktop of
    that size: a prefix made without a display believes the screen is 1024 x 768 and
    would shrink a larger window to it."""
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "report.txt")
        output = os.path.join(folder, "output.txt")
        command = [probe, windows_path(program), windows_path(output), action]
        if ready is not None:
            command.append(windows_path(ready))
        if desktop is not None:
            command = ["explorer", f"/desktop={desktop_name},{desktop}", *command]
        with open(report, "wb") as report_file, tempfile.TemporaryFile() as log:
            subprocess.run(["wine", *command], stdout=report_file, stderr=log, timeout=240,
                           check=True)
        with open(report, encoding="utf-8") as report_file, \
                open(output, encoding="utf-8", errors="replace") as output_file:
            return Observation(report_file.read(), output_file.read())
