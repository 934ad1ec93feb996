#!/usr/bin/python3
"""Without a usable WebView2 Runtime, tallowby.exe shows one dialog saying so and where
to get it, opens no other window, and ends with 101 and a report on standard error
once the user presses the dialog's button.

    missing_runtime_test.py TALLOWBY_EXE WINDOW_PROBE_EXE FAKE_ENGINE_DLL
"""
import contextlib
import os
import sys
import tempfile
import unittest

import wine_window as ww

TALLOWBY, PROBE, FAKE_ENGINE = sys.argv[1:4]
OLD = "85.0.564.68"  # older than the oldest runtime the hub works with
DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"


class MissingRuntime(unittest.TestCase):
    def test_dialog_then_101(self):
        program_files = ww.unix_path(r"C:\Program Files (x86)")
        old_folder = os.path.join(program_files, "Microsoft", "EdgeWebView", "Application", OLD)
        usable_folder = os.path.join(program_files, "Microsoft", "EdgeWebView", "Application",
                                     "120.0.2210.91")
        empty_folder = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, empty_folder)
        # (registry values, engine library placed in, environment)
        cases = {
            "no entry at all": ({}, None, {}),
            # An uninstall that left the registry behind: a version whose folder is gone.
            "stale per-machine entry": ({(ww.PER_MACHINE_KEY, "pv"): "120.0.2210.91"}, None, {}),
            "stale per-user entry": ({(ww.PER_USER_KEY, "pv"): "120.0.2210.91"}, None, {}),
            "stale recorded folder": (
                {(ww.updater_key("user", "ClientState"), "EBWebView"): r"C:\Gone\120.0.2210.91"},
                None, {}),
            "entries saying 0.0.0.0": (
                {(ww.PER_MACHINE_KEY, "pv"): "0.0.0.0", (ww.PER_USER_KEY, "pv"): "0.0.0.0"},
                None, {}),
            # An engine library on disk, but of a runtime too old for the hub.
            "runtime below the minimum": (
                {(ww.updater_key("machine", "ClientState"), "EBWebView"):
                    rf"C:\Program Files (x86)\Microsoft\EdgeWebView\Application\{OLD}",
                 (ww.PER_MACHINE_KEY, "pv"): OLD},
                old_folder, {}),
            # A fixed-version folder without the engine: the loader looks nowhere else.
            # (A usable runtime is installed as well.)
            "empty fixed-version folder": (
                {(ww.PER_MACHINE_KEY, "pv"): "120.0.2210.91"}, usable_folder,
                {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": ww.windows_path(empty_folder)}),
        }
        with ww.virtual_display():
            for name, (values, engine_folder, variables) in cases.items():
                with self.subTest(name), ww.no_runtime_entries(), \
                        contextlib.ExitStack() as placed, ww.environment(**variables):
                    if engine_folder is not None:
                        placed.enter_context(ww.installed_engine(FAKE_ENGINE, engine_folder))
                    for (key, value_name), value in values.items():
                        ww.set_registry_text(key, value_name, value)
                    seen = ww.watch(PROBE, TALLOWBY, "press")
                    self.assertEqual([(cls, title) for cls, title, _, _ in seen.windows],
                                     [("#32770", "Tallowby")], seen)
                    texts = " ".join(text for cls, text in seen.children if cls == "Static")
                    self.assertIn("WebView2 Runtime is missing", texts)
                    self.assertIn(DOWNLOAD_PAGE, texts)
                    self.assertIn(("Button", "OK"), seen.children)
                    self.assertEqual(seen.status, 101, seen)
                    self.assertIn("tallowby: running the application failed:", seen.output)
                    self.assertIn("WebView2 Runtime is not installed", seen.output)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
