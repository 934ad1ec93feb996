#!/usr/bin/python3
"""Without a usable WebView2 Runtime, tallowby.exe shows one dialog saying so and where
to get it, opens no other window, and ends with 101 and a report on standard error
once the user presses the dialog's button.

    missing_runtime_test.py TALLOWBY_EXE WINDOW_PROBE_EXE
"""
import sys
import unittest

import wine_window as ww

TALLOWBY, PROBE = sys.argv[1], sys.argv[2]
DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"


class MissingRuntime(unittest.TestCase):
    def test_dialog_then_101(self):
        cases = {
            "no entry at all": {},
            # An uninstall that left the registry behind: a version whose folder is gone.
            "stale per-machine entry": {ww.PER_MACHINE_KEY: "120.0.2210.91"},
            "stale per-user entry": {ww.PER_USER_KEY: "120.0.2210.91"},
            "entries saying 0.0.0.0": {ww.PER_MACHINE_KEY: "0.0.0.0", ww.PER_USER_KEY: "0.0.0.0"},
        }
        with ww.virtual_display():
            for name, entries in cases.items():
                with self.subTest(name), ww.no_runtime_entries():
                    for key, version in entries.items():
                        ww.set_runtime_entry(key, version)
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
