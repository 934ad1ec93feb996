"""Running tallowby.exe under Wine in a virtual display, watched by window_probe.exe.

The Wine prefix is the caller's (scripts/test-windows makes a throw-away one); the
tests change its registry and put back what they changed.
"""
import contextlib
import os
import subprocess
import tempfile

RUNTIME_GUID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
PER_MACHINE_KEY = rf"HKLM\Software\WOW6432Node\Microsoft\EdgeUpdate\Clients\{RUNTIME_GUID}"
PER_USER_KEY = rf"HKCU\Software\Microsoft\EdgeUpdate\Clients\{RUNTIME_GUID}"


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


def set_runtime_entry(key, version):
    """Writes pv under `key`, or removes the key when `version` is None."""
    if version is None:
        wine("reg", "delete", key, "/f", check=False)
    else:
        wine("reg", "add", key, "/v", "pv", "/t", "REG_SZ", "/d", version, "/f")


@contextlib.contextmanager
def no_runtime_entries():
    """Both registry entries absent inside the block and afterwards."""
    set_runtime_entry(PER_MACHINE_KEY, None)
    set_runtime_entry(PER_USER_KEY, None)
    try:
        yield
    finally:
        set_runtime_entry(PER_MACHINE_KEY, None)
        set_runtime_entry(PER_USER_KEY, None)


@contextlib.contextmanager
def virtual_display():
    """An Xvfb display for the block; without one Wine shows no dialog at all."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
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


def watch(probe, program, action, ready=None, desktop=None):
    """Starts `program` under `probe`, which does `action` ("press" or "close") once
    the file `ready` exists. With `desktop` ("WxH") both run on a Wine desktop of
    that size: a prefix made without a display believes the screen is 1024 x 768 and
    would shrink a larger window to it."""
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "report.txt")
        output = os.path.join(folder, "output.txt")
        command = [probe, windows_path(program), windows_path(output), action]
        if ready is not None:
            command.append(windows_path(ready))
        if desktop is not None:
            command = ["explorer", f"/desktop=tallowby-test,{desktop}", *command]
        with open(report, "wb") as report_file, tempfile.TemporaryFile() as log:
            subprocess.run(["wine", *command], stdout=report_file, stderr=log, timeout=240,
                           check=True)
        with open(report, encoding="utf-8") as report_file, \
                open(output, encoding="utf-8", errors="replace") as output_file:
            return Observation(report_file.read(), output_file.read())
