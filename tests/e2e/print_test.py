#!/usr/bin/python3
"""Printing end to end: the real hub on the demo business, under a window manager.
Ctrl+P in the window opens GTK's own print dialog (WebKitGTK's default for the page's
window.print(); nothing in the hub stands in its way), which is driven over AT-SPI as
a person would: "Print to File", a file name chosen in its file dialog, Print. The
PDF it writes holds the business's name and its money figures as the page shows them
(read with pdftotext). Then Ctrl+W closes the window, which ends the hub with 0.

    print_test.py TALLOWBY MAKE_DEMO_BUSINESS
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_figures  # noqa: E402
import harness  # noqa: E402
from harness import check, suite_table  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TALLOWBY = sys.argv[1]
MAKE_DEMO_BUSINESS = sys.argv[2]

# The money figures of the demo business, as the page writes them in US English.
FIGURES = ["paid_month", "expenses_month", "profit_month", "outstanding"]


def money(amount):
    return "${:,.2f}".format(amount)


def role_named(root, role, name):
    for node in harness.accessibles(root):
        try:
            if node.get_role() == role and node.get_name() == name:
                return node
        except GLib.Error:
            continue
    return None


def window(app, role, name):
    """A top-level window of the hub with that role and name, once it is there."""
    def find():
        for index in range(app.get_child_count()):
            child = app.get_child_at_index(index)
            if child is not None and child.get_role() == role and child.get_name() == name:
                return child
        return None
    return harness.wait_until(find, 20, "the %r window" % name)


def press(button):
    # What a press does shows next; a button whose dialog closes at the press (Print)
    # may be gone before it answers.
    try:
        Atspi.Action.do_action(button, 0)
    except GLib.Error:
        pass


def labelled(label):
    """The control a label names: the button or text box in the label's own row."""
    row = label.get_parent()
    for index in range(row.get_child_count()):
        sibling = row.get_child_at_index(index)
        if sibling is None or index == label.get_index_in_parent():
            continue
        for node in harness.accessibles(sibling):
            if node.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.TEXT):
                return node
    raise harness.Failed("nothing beside the label %r" % label.get_name())


def choose_print_to_file(dialog):
    def printers():
        table = next((node for node in harness.accessibles(dialog)
                      if node.get_role() == Atspi.Role.TABLE), None)
        if table is None:
            return None
        for row in range(Atspi.Table.get_n_rows(table)):
            for column in range(Atspi.Table.get_n_columns(table)):
                cell = Atspi.Table.get_accessible_at(table, row, column)
                if cell is not None and cell.get_name() == "Print to File":
                    return table, row
        return None
    table, row = harness.wait_until(printers, 20, "\"Print to File\" among the printers")
    check(Atspi.Table.add_row_selection(table, row), "\"Print to File\" could not be chosen")
    return harness.wait_until(lambda: role_named(dialog, Atspi.Role.LABEL, "File:"), 10,
                              "the output file of \"Print to File\"")


def save_as(app, dialog, path):
    """Chooses `path` through the file dialog of the output file's button."""
    file_button = labelled(choose_print_to_file(dialog))
    press(file_button)
    chooser = window(app, Atspi.Role.FILE_CHOOSER, "Select a filename")
    name = harness.wait_until(lambda: role_named(chooser, Atspi.Role.LABEL, "Name:"), 10,
                              "the file name's box")
    check(Atspi.EditableText.set_text_contents(labelled(name), path), "the file name was refused")
    press(role_named(chooser, Atspi.Role.PUSH_BUTTON, "Select"))
    # The button shows the chosen file, its start cut off when it is long.
    tail = os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))
    harness.wait_until(lambda: file_button.get_name().endswith(tail), 10,
                       "the dialog to take %s" % path)


def printed_text(path):
    """The PDF's text with its line breaks as blanks, once it is whole."""
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    done = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True)
    return " ".join(done.stdout.split()) if done.returncode == 0 else None


def key(session, name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=session.env, check=True)


def main():
    check(subprocess.run(["which", "pdftotext"], capture_output=True).returncode == 0,
          "pdftotext is missing (Debian's poppler-utils package)")
    with harness.Session() as session:
        home = session.sandbox()
        harness.add_demo_business(MAKE_DEMO_BUSINESS, home)
        for tool in suite_table.KEYS:
            harness.add_tool_program(home, tool, "exit 0\n")
        # Only GTK's "Print to File": whatever printers the machine has stay out of it.
        os.makedirs(os.path.join(home.config, "gtk-3.0"))
        with open(os.path.join(home.config, "gtk-3.0", "settings.ini"), "w") as settings:
            settings.write("[Settings]\ngtk-print-backends=file\n")
        pdf = os.path.join(home.root, "business.pdf")
        manager = harness.start_window_manager(session, home)
        try:
            hub = session.start_hub(TALLOWBY, home, env={"LANG": "en_US.UTF-8"})
            main_window = hub.wait_window()
            hub.wait_for_text(", " + demo_figures.BUSINESS_NAME)
            subprocess.run(["xdotool", "windowactivate", "--sync", str(main_window)],
                           env=session.env, check=True)
            app = hub.accessible()

            key(session, "ctrl+p")
            dialog = window(app, Atspi.Role.DIALOG, "Print")
            save_as(app, dialog, pdf)
            press(role_named(dialog, Atspi.Role.PUSH_BUTTON, "Print"))

            text = harness.wait_until(lambda: printed_text(pdf), 30, "the PDF at %s" % pdf)
            for expected in [demo_figures.BUSINESS_NAME] + [
                    money(demo_figures.SUMMARY[field]) for field in FIGURES]:
                check(expected in text, "%r is not in the PDF: %r" % (expected, text))

            # The window's own key: closing it as its close button does.
            subprocess.run(["xdotool", "windowactivate", "--sync", str(main_window)],
                           env=session.env, check=True)
            key(session, "ctrl+w")
            check(hub.wait_exit() == 0, "Ctrl+W did not end the hub with status 0")
        finally:
            manager.terminate()
            manager.wait()


if __name__ == "__main__":
    harness.run_in_session(main)
