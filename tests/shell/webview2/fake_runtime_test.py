#!/usr/bin/python3
"""tallowby.exe against a fake WebView2 Runtime of our own, found the way the real one
is (its version in the registry, its engine library in the versioned folder), which
plays the engine's part and logs what the hub does.

    fake_runtime_test.py TALLOWBY_EXE WINDOW_PROBE_EXE FAKE_ENGINE_DLL CLI_EXE UI_DIR

The fake shares the hub's interface declarations, so this shows the hub's behaviour,
not that the declarations match the real runtime.
"""
import os
import shutil
import sys
import tempfile
import unittest

import wine_window as ww

TALLOWBY, PROBE, FAKE_ENGINE, CLI, UI_DIR = sys.argv[1:6]
POLICY_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src",
                           "shell", "content_policy.txt")
VERSION = "120.0.2210.91"
ORIGIN = "http://tallowby.localhost"
PAGE = ORIGIN + "/index.html"
# Every page file by its path, and the content type its extension implies.
TYPES = {".html": "text/html", ".css": "text/css", ".js": "text/javascript"}
PAGE_FILES = {"/" + name: TYPES[os.path.splitext(name)[1]] for name in sorted(os.listdir(UI_DIR))
              if os.path.splitext(name)[1] in TYPES}


class FakeRuntime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        install_root = ww.unix_path(r"C:\Program Files (x86)")
        cls.installed = os.path.join(install_root, "Microsoft", "EdgeWebView", "Application",
                                     VERSION)
        engine_folder = os.path.join(cls.installed, "EBWebView", "x64")
        os.makedirs(engine_folder, exist_ok=True)
        shutil.copy(FAKE_ENGINE, os.path.join(engine_folder, "EmbeddedBrowserWebView.dll"))
        # The hub and tallowby-cli read the same (empty) roaming folder; the prefix of
        # scripts/test-windows takes it from this variable.
        roaming = os.path.join(cls.folder, "roaming")
        os.makedirs(roaming)
        os.environ["TALLOWBY_TEST_ROAMING"] = ww.windows_path(roaming)
        os.environ["TALLOWBY_FAKE_LOG"] = ww.windows_path(os.path.join(cls.folder, "log.txt"))
        os.environ["TALLOWBY_FAKE_OUT"] = ww.windows_path(cls.folder)
        os.environ["TALLOWBY_FAKE_PATHS"] = " ".join(
            list(PAGE_FILES) + ["/", "/missing.js", "/index.html?x=1"])
        # Once the probe has made the window smaller, the fake presses Ctrl+W in it: the
        # probe leaves the window open, so only that key can close it.
        os.environ["TALLOWBY_FAKE_CLOSE_KEY"] = "1"
        try:
            with ww.no_runtime_entries(), ww.virtual_display():
                ww.set_runtime_entry(ww.PER_MACHINE_KEY, VERSION)
                cls.seen = ww.watch(PROBE, TALLOWBY, "shrink",
                                    ready=os.path.join(cls.folder, "done"), desktop="1600x1000")
                dashboard = os.path.join(cls.folder, "dashboard.json")
                ww.wine("cmd", "/c", f"{ww.windows_path(CLI)} call get_dashboard > "
                        f"{ww.windows_path(dashboard)}")
            with open(os.path.join(cls.folder, "log.txt"), encoding="utf-8") as log:
                cls.log = log.read().splitlines()
            with open(dashboard, encoding="utf-8") as answer:
                cls.dashboard = answer.read().strip()
        finally:
            shutil.rmtree(cls.installed, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def lines(self, kind):
        return [line[len(kind) + 1:] for line in self.log if line.startswith(kind + " ")]

    def body(self, number):
        with open(os.path.join(self.folder, f"{number}.body"), "rb") as body:
            return body.read()

    def test_engine_set_up_before_the_first_navigation(self):
        self.assertIn("done", self.log, self.log)
        environment = self.lines("environment")
        self.assertEqual(len(environment), 1)
        self.assertTrue(environment[0].endswith(r"\AppData\Local\com.tallowby.dashboard no-options"),
                        environment)
        # No engine menu, zoom or browser keys (F5 reloading, Ctrl+P printing its way).
        self.assertEqual(self.lines("settings"),
                         ["context-menus 0", "zoom-control 0", "browser-keys 0"])
        self.assertEqual(self.lines("filter"), [ORIGIN + "/* 0"])
        # Nothing from outside may be dropped on the view.
        self.assertEqual(self.lines("drop"), ["0"])
        # The bridge script was added before the first navigation, which went to the page.
        first_navigation = next(i for i, line in enumerate(self.log) if line.startswith("navigate "))
        self.assertTrue(any(line.startswith("script ") for line in self.log[:first_navigation]))
        self.assertEqual(self.log[first_navigation], f"navigate {PAGE} 1")

    def test_page_served_from_the_compiled_in_files_under_the_policy(self):
        with open(POLICY_FILE, encoding="utf-8") as policy_file:
            policy = policy_file.read().strip()
        served = {}
        for line in self.lines("served"):
            address, status, rest = line.split(" ", 2)
            headers, number = rest.rsplit(" ", 1)
            served[address] = (int(status), headers, number)
        cases = {path: (path[1:], content_type) for path, content_type in PAGE_FILES.items()}
        cases["/"] = cases["/index.html?x=1"] = ("index.html", "text/html")
        for path, (file_name, content_type) in cases.items():
            with self.subTest(path):
                status, headers, number = served[ORIGIN + path]
                self.assertEqual(status, 200)
                # The content type and the one content policy, and nothing else.
                self.assertEqual(headers, f"Content-Type: {content_type}\\r\\n"
                                          f"Content-Security-Policy: {policy}")
                with open(os.path.join(UI_DIR, file_name), "rb") as original:
                    self.assertEqual(self.body(number), original.read())
        self.assertEqual(served[ORIGIN + "/missing.js"][0], 404)
        self.assertTrue(served[ORIGIN + "/missing.js"][1].endswith(
            "\\r\\nContent-Security-Policy: " + policy))
        # A request that is not on the view's origin never reaches the hub through the
        # filter; one that does is not found.
        self.assertEqual(served["https://example.com/index.html"][0], 404)
        self.assertEqual(self.lines("unserved"), [])

    def test_calls_answered_only_for_the_page(self):
        replies = {line.split(" ", 1)[0]: line for line in self.lines("reply")}
        # The same bytes as the command table gives tallowby-cli.
        self.assertEqual(replies["1"], '1 {"resolved":true,"value":' + self.dashboard + "}")
        refused = '{"resolved":false,"value":"calls are only accepted from the Tallowby page"}'
        self.assertEqual(replies["2"], "2 " + refused)
        self.assertEqual(replies["3"], "3 " + refused)
        self.assertEqual(replies["4"],
                         '4 {"resolved":false,"value":"Command Get_Dashboard not found"}')

    def test_navigation_and_new_windows_refused(self):
        self.assertEqual(self.lines("cancel"), [
            f"{PAGE} 0",
            "https://example.com/ 1",
            "file:///C:/windows/win.ini 1",
        ])
        self.assertEqual(self.lines("handled"), ["https://example.com/popup 1"])

    def test_crashed_page_reloads_marked_recovered(self):
        self.assertEqual(self.lines("navigate")[1:], [PAGE + "#recovered 1"])

    def test_window_sizes_and_ctrl_w_closing(self):
        self.assertEqual(self.seen.windows, [("TallowbyMainWindow", "Tallowby", 1120, 768)],
                         self.seen)
        self.assertEqual(self.seen.shrunk, (760, 520))
        # Only Ctrl+W is the window's; the page's keys and the near misses go on to the
        # page. Ctrl+W closes the window, which ends the hub with 0.
        self.assertEqual(self.lines("key"), ["f5 0", "ctrl+r 0", "ctrl+p 0", "ctrl+shift+w 0",
                                             "w 0", "ctrl+w 1"])
        self.assertEqual(self.seen.status, 0, self.seen)
        self.assertEqual(self.log[-1], "close")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
