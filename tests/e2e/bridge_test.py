"""The bridge, the content policy and the navigation lock, from inside the real shell:
the bridge probe is the hub's program with a test page compiled in that calls the
bridge in every way the page must not be able to break it, tries what the content
policy refuses, and writes one PASS/FAIL line per check.

    bridge_test.py TALLOWBY PROBE
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PROBE = sys.argv[2]
POLICY_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src",
                           "shell", "content_policy.txt")

EXPECTED = [
    "bridge present before the first page script",
    "native handler hidden from the page",
    "bridge object cannot be replaced",
    "get_summary resolves with the snapshot object",
    "get_summary ignores extra members",
    "unknown command",
    "argument of the wrong kind",
    "missing argument",
    "command failure as plain text",
    "cyclic arguments",
    "BigInt arguments",
    'non-object arguments 5',
    'non-object arguments "text"',
    "non-object arguments [1]",
    "non-object arguments true",
    "command name not text",
    "answers in delivery order, each its own",
    "a native event reaches the page as tallowby:changed",
    "an event carries its detail",
    "a module script and its import load from the private scheme",
    "an injected inline script does not run",
    "an inline handler does not run",
    "a javascript: address does not run",
    "eval does not run",
    "a connection is refused",
    "an image from elsewhere is refused",
    "a frame is refused",
    "a path outside the set does not load",
    "navigation to file: refused",
    "navigation to a web page refused",
    "a new document gets the last detail again",
    "PROBE DONE",
]


def main():
    with harness.Session() as session:
        home = session.sandbox()
        harness.add_business(home, "invoice", "Acme Tiles", "EUR")
        opened = harness.add_fake_browser(home)
        hub = session.start_hub(PROBE, home)
        hub.wait_window()
        hub.wait_for_text("PROBE DONE", timeout=60)
        lines = [text for text in hub.texts() if text.startswith(("PASS ", "FAIL "))]
        failures = [line for line in lines if line.startswith("FAIL ")]
        if failures:
            raise harness.Failed("; ".join(failures))
        missing = [name for name in EXPECTED if "PASS " + name not in lines]
        if missing:
            raise harness.Failed("checks that did not report: %s" % missing)
        # The policy the page was refused by is the one line of content_policy.txt.
        with open(POLICY_FILE) as policy_file:
            policy = policy_file.read().strip()
        seen = [text for text in hub.texts() if text.startswith("POLICY ")]
        if seen != ["POLICY " + policy]:
            raise harness.Failed("the page's policy was %s, not %r" % (seen, policy))
        print("%d probe checks passed" % len(lines))

        # A plain click on a web link: refused, and nothing is handed on.
        hub.click(60, 180)
        # A click on a link that targets a new window: handed to the default browser.
        hub.click(60, 60)
        harness.wait_until(lambda: os.path.exists(opened), 20, "the default browser to be called")
        time.sleep(1)
        with open(opened) as record:
            addresses = record.read().split()
        if addresses != ["https://store.example.test/from-blank"]:
            raise harness.Failed("default browser got %s" % addresses)
        hub.wait_for_text("PROBE DONE")  # still on the probe page

        hub.close_window()
        if hub.wait_exit() != 0:
            raise harness.Failed("probe ended with %s" % hub.process.returncode)
    return 0


harness.run_in_session(main)
