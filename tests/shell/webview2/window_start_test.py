#!/usr/bin/python3
"""tallowby.exe starts on the fake WebView2 Runtime wherever Microsoft's loader would
find a runtime, tries again while the engine is slow to come up, shows any start-up
failure in a dialog before it ends with 101, and keeps its size in device-independent
pixels on a display of another scale.

    window_start_test.py TALLOWBY_EXE WINDOW_PROBE_EXE FAKE_ENGINE_DLL
"""
import os
import re
import shutil
import sys
import tempfile
import unittest

import wine_window as ww

TALLOWBY, PROBE, FAKE_ENGINE = sys.argv[1:4]
VERSION = "120.0.2210.91"
MAIN_WINDOW = ("TallowbyMainWindow", "Tallowby")


class Run:
    """One start of the hub on the fake engine: what the probe saw and the fake's log."""

    def __init__(self, seen, log):
        self.seen, self.log = seen, log

    def lines(self, kind):
        return [line[len(kind) + 1:] for line in self.log if line.startswith(kind + " ")]


def start(action="close", variables=None, desktop="1600x1000", desktop_name="tallowby-test"):
    """Starts the hub under the probe with the fake's log and answers in a folder of
    their own; "close" waits until the fake has played every step."""
    folder = tempfile.mkdtemp()
    try:
        roaming = os.path.join(folder, "roaming")
        os.makedirs(roaming)
        log_path = os.path.join(folder, "log.txt")
        settings = {
            "TALLOWBY_TEST_ROAMING": ww.windows_path(roaming),
            "TALLOWBY_FAKE_LOG": ww.windows_path(log_path),
            "TALLOWBY_FAKE_OUT": ww.windows_path(folder),
            **(variables or {}),
        }
        ready = os.path.join(folder, "done") if action == "close" else None
        with ww.environment(**settings):
            seen = ww.watch(PROBE, TALLOWBY, action, ready=ready, desktop=desktop,
                            desktop_name=desktop_name)
        log = []
        if os.path.exists(log_path):
            with open(log_path, encoding="utf-8") as text:
                log = text.read().splitlines()
        return Run(seen, log)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class WindowStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program_files = ww.unix_path(r"C:\Program Files (x86)")
        cls.local = ww.local_app_data()
        cls.display = ww.virtual_display("2600x1800")
        cls.display.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)

    def assert_window_opened(self, run, engine):
        self.assertEqual([(cls, title) for cls, title, _, _ in run.seen.windows], [MAIN_WINDOW],
                         run.seen)
        self.assertIn("done", run.log, run.log)
        self.assertEqual(run.seen.status, 0, run.seen)
        # The library the hub loaded is the one placed, found where the loader finds it.
        self.assertEqual({path.lower() for path in run.lines("engine")},
                         {self.windows_name(engine).lower()})

    def windows_name(self, unix):
        """The Windows path of a file below the prefix's drive C: or elsewhere (Z:)."""
        drive_c = os.path.realpath(ww.unix_path("C:\\"))
        real = os.path.realpath(unix)
        if real.startswith(drive_c + os.sep):
            return "C:\\" + os.path.relpath(real, drive_c).replace("/", "\\")
        return ww.windows_path(real)

    def test_found_where_the_loader_finds_it(self):
        fixed_folder = tempfile.mkdtemp()
        fixed = os.path.join(fixed_folder, f"Microsoft.WebView2.FixedVersionRuntime.{VERSION}.x64")
        drive_c = ww.unix_path("C:\\")
        cases = {
            # The folder the updater recorded, outside the installer's layout, no pv.
            "recorded folder only": (
                os.path.join(drive_c, "WebView2Runtime", VERSION),
                {(ww.updater_key("machine", "ClientState"), "EBWebView"):
                    rf"C:\WebView2Runtime\{VERSION}"},
                {}, "0"),
            # A per-user install: its version only, in the per-user layout.
            "per-user install": (
                os.path.join(self.local, "Microsoft", "EdgeWebView", "Application",
                             "121.0.2277.83"),
                {(ww.updater_key("user", "Clients"), "pv"): "121.0.2277.83"},
                {}, "0"),
            # Only the beta channel, recorded by its own identifier.
            "beta channel only": (
                os.path.join(self.program_files, "Microsoft", "Edge Beta", "Application",
                             "122.0.2365.16"),
                {(ww.updater_key("machine", "ClientState", "beta"), "EBWebView"):
                    r"C:\Program Files (x86)\Microsoft\Edge Beta\Application\122.0.2365.16"},
                {}, "0"),
            # A fixed-version runtime named by the environment, nothing in the registry.
            "fixed version": (
                fixed, {},
                {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": ww.windows_path(fixed)}, "1"),
        }
        try:
            for name, (folder, registry, variables, kind) in cases.items():
                with self.subTest(name), ww.no_runtime_entries(), \
                        ww.installed_engine(FAKE_ENGINE, folder) as engine:
                    for (key, value_name), value in registry.items():
                        ww.set_registry_text(key, value_name, value)
                    run = start(variables=variables)
                    self.assert_window_opened(run, engine)
                    # The engine is told how the runtime was installed.
                    self.assertEqual([line.split(" ")[1] for line in run.lines("environment")],
                                     [kind])
                    self.assertEqual(run.lines("scale"), ["1"])
        finally:
            shutil.rmtree(fixed_folder, ignore_errors=True)

    def stable_install(self):
        return ww.installed_engine(
            FAKE_ENGINE,
            os.path.join(self.program_files, "Microsoft", "EdgeWebView", "Application", VERSION))

    def test_slow_engine_tried_again(self):
        with ww.no_runtime_entries(), self.stable_install() as engine:
            ww.set_runtime_entry(ww.PER_MACHINE_KEY, VERSION)
            run = start(variables={"TALLOWBY_FAKE_ENVIRONMENT_FAILURES": "2",
                                   "TALLOWBY_FAKE_CONTROLLER_FAILURES": "3"})
        self.assert_window_opened(run, engine)
        self.assertEqual(run.log.count("environment-failed"), 2, run.log)
        self.assertEqual(len(run.lines("environment")), 3, run.log)
        self.assertEqual(run.log.count("controller-failed"), 3, run.log)
        self.assertEqual(len(run.lines("controller")), 4, run.log)

    def test_engine_that_never_comes_up_is_reported_in_a_dialog(self):
        cases = {
            # The step, and the system's text for the result code ending in the code:
            # Wine's wording differs from Windows's, so only the form is checked.
            "environment": ("TALLOWBY_FAKE_ENVIRONMENT_FAILURES", "environment-failed",
                            "cannot start the web view: ", "(0x80004004)"),
            "controller": ("TALLOWBY_FAKE_CONTROLLER_FAILURES", "controller-failed",
                           "cannot create the web view: ", "(0x8007139F)"),
        }
        with ww.no_runtime_entries(), self.stable_install():
            ww.set_runtime_entry(ww.PER_MACHINE_KEY, VERSION)
            for name, (variable, failed, step, code) in cases.items():
                with self.subTest(name):
                    run = start("press", variables={variable: "always"})
                    self.assertEqual([(cls, title) for cls, title, _, _ in run.seen.windows],
                                     [("#32770", "Tallowby")], run.seen)
                    texts = " ".join(text for cls, text in run.seen.children if cls == "Static")
                    self.assertIn(step, texts)
                    self.assertRegex(texts, re.escape(step) + r"\S.* " + re.escape(code) + "$")
                    self.assertIn(("Button", "OK"), run.seen.children)
                    self.assertEqual(run.seen.status, 101, run.seen)
                    # The same report on standard error.
                    report = texts[texts.index(step):]
                    self.assertIn("tallowby: running the application failed: " + report,
                                  run.seen.output)
                    # The first attempt and five more, a few seconds apart in all.
                    self.assertEqual(run.log.count(failed), 6, run.log)

    def test_sizes_in_device_independent_pixels_at_150_percent(self):
        with ww.no_runtime_entries(), self.stable_install(), ww.display_scale(144):
            ww.set_runtime_entry(ww.PER_MACHINE_KEY, VERSION)
            run = start(desktop="2600x1800", desktop_name="tallowby-test-144")
        self.assertEqual(run.seen.windows, [(*MAIN_WINDOW, 1680, 1152)], run.seen)
        self.assertEqual(run.seen.shrunk, (1140, 780))
        self.assertEqual(run.seen.status, 0, run.seen)
        # The view fills the window's pixels and draws the page at the display's scale.
        self.assertEqual(run.lines("bounds")[0], "1680 1152")
        self.assertEqual(run.lines("scale"), ["1.5"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
