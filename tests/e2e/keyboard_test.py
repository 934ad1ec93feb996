#!/usr/bin/python3
"""The dashboard by keyboard and screen reader in the real window, with a window
manager (openbox) giving it the focus as a desktop would: Tab and Shift-Tab reach
every control in order, never under the sticky bar; Enter on a chip and on "Open"
does what a click does; the toast is announced from a polite live region; a right
click opens no menu; the focus survives the redraw that follows the window's focus;
a money figure can be selected and copied with Ctrl-C.

    keyboard_test.py TALLOWBY MAKE_DEMO_BUSINESS
"""
import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_figures  # noqa: E402
import harness  # noqa: E402
from harness import check, suite_table  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atspi, GLib  # noqa: E402

TALLOWBY = sys.argv[1]
MAKE_DEMO_BUSINESS = sys.argv[2]

# Every tool installed but Inventory and Expenses, so the stock chip leads to
# Inventory's store page.
INSTALLED = suite_table.all_but("inventory", "expenses")
STOCK_CHIP = "4 low / out of stock \u00b7 2 low \u00b7 2 out"
CHIPS = ["2 overdue invoices \u00b7 $1,172.40 \u00b7 oldest 12 days late",
         "1 invoice due in the next 7 days \u00b7 $228.00", STOCK_CHIP, "3 follow-ups due"]
# The buttons, with the period choice's two radio groups (one stop each, on the chosen
# radio) between the quick-create buttons and the chips.
BUTTONS = harness.page_buttons(INSTALLED, CHIPS)
ORDER = (BUTTONS[:BUTTONS.index(CHIPS[0])] + ["This month", "Previous period"]
         + demo_figures.COMING_IN_BUTTONS
         + BUTTONS[BUTTONS.index(CHIPS[0]):])
TOP_BAR_HEIGHT = 56


def wait_for(check_now, timeout, what):
    """harness.wait_until, delivering pending AT-SPI events before each check."""
    def pumped():
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        return check_now()
    return harness.wait_until(pumped, timeout, what)


def add_fake_tool(home, key, record):
    """A tool program that appends its key to `record`."""
    harness.add_fake_tool(home, demo_figures.PRODUCT_NAMES[key], key,
                          'echo %s >> "%s"\n' % (key, record))


class Page:
    """The hub's page as AT-SPI shows it."""

    def __init__(self, hub):
        self.hub = hub
        self.app = hub.accessible()

    def nodes(self):
        return harness.accessibles(self.app)

    def focused(self):
        """(name, top, bottom, node) of the focused button or radio button, in window
        coordinates, or None."""
        for node in self.nodes():
            try:
                if (node.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.RADIO_BUTTON)
                        and node.get_state_set().contains(Atspi.StateType.FOCUSED)):
                    box = Atspi.Component.get_extents(node, Atspi.CoordType.WINDOW)
                    return node.get_name(), box.y, box.y + box.height, node
            except GLib.Error:
                continue
        return None

    def has_menu(self):
        menus = (Atspi.Role.MENU, Atspi.Role.POPUP_MENU, Atspi.Role.MENU_ITEM)
        return any(node.get_role() in menus for node in self.nodes())


def text_of(node):
    try:
        text = node.get_text_iface()
        return text.get_text(0, text.get_character_count()).strip() if text else ""
    except GLib.Error:
        return ""


def key(session, name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=session.env, check=True)


def move_focus(session, page, name, expected, height):
    """Presses `name` (Tab or shift+Tab) and checks where the focus went."""
    key(session, name)

    def arrived():
        now = page.focused()
        return now if now and now[0] == expected else None
    label, top, bottom, _ = wait_for(arrived, 10, "%s to reach %r (focus on %r)"
                                  % (name, expected, page.focused()))
    if label not in ("Refresh", "Print"):
        check(top >= TOP_BAR_HEIGHT, "%r is under the top bar (top %d)" % (label, top))
    check(bottom <= height, "%r is below the window (bottom %d of %d)" % (label, bottom, height))


def gone(node):
    """True once a node has left the page (the page was redrawn)."""
    try:
        return node.get_state_set().contains(Atspi.StateType.DEFUNCT)
    except GLib.Error:
        return True


def activate(session, window):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], env=session.env,
                   check=True)


def main():
    with harness.Session() as session:
        home = session.sandbox()
        harness.add_demo_business(MAKE_DEMO_BUSINESS, home)
        tools_ran = os.path.join(home.root, "tools-ran.txt")
        for tool in INSTALLED:
            add_fake_tool(home, tool, tools_ran)
        browser_opened = harness.add_fake_browser(home)
        manager = harness.start_window_manager(session, home)
        try:
            # A short window, so the page scrolls and the sticky bar can hide things.
            hub = session.start_hub(TALLOWBY, home, env={"LANG": "en_US.UTF-8"})
            window = hub.wait_window()
            hub.wait_for_text(", " + demo_figures.BUSINESS_NAME)
            subprocess.run(["xdotool", "windowsize", "--sync", str(window), "760", "520"],
                           env=session.env, check=True)
            activate(session, window)
            page = Page(hub)
            height = 520

            announced = []

            def heard(event):
                try:
                    attributes = event.source.get_attributes() or {}
                    live = attributes.get("container-live") or attributes.get("live")
                    text = event.source.get_text_iface()
                    content = text.get_text(0, text.get_character_count()) if text else ""
                    announced.append((event.type, live, content or event.any_data))
                except GLib.Error:
                    pass
            listener = Atspi.EventListener.new(heard)
            for kind in ("object:text-changed:insert", "object:children-changed:add"):
                listener.register(kind)

            for name in ORDER:
                move_focus(session, page, "Tab", name, height)
            # Past the last control the focus goes round to the first and back, never
            # to a stop where nothing shows it.
            move_focus(session, page, "Tab", "Refresh", height)
            move_focus(session, page, "shift+Tab", ORDER[-1], height)
            for name in reversed(ORDER[ORDER.index(STOCK_CHIP):-1]):
                move_focus(session, page, "shift+Tab", name, height)

            # Enter on a chip whose tool is not installed opens its store page.
            key(session, "Return")
            wait_for(lambda: harness.lines_of(browser_opened), 15, "the browser to open")
            check(harness.lines_of(browser_opened) == ["https://store.tallowby.com/inventory/"],
                  "browser opened %r" % harness.lines_of(browser_opened))

            # Enter on the follow-up chip starts CRM, and the toast is announced politely.
            move_focus(session, page, "Tab", "3 follow-ups due", height)
            key(session, "Return")
            wait_for(lambda: harness.lines_of(tools_ran), 15, "the CRM program to run")
            ran = harness.lines_of(tools_ran)
            check(ran == ["crm"], "tools that ran: %r" % ran)
            wait_for(lambda: [a for a in announced if a[1] == "polite" and "Opening CRM" in str(a[2])],
                     15, "the toast to be announced; heard %r" % announced)

            # A right click on the brand opens no menu (which would take the keyboard):
            # the next Tab starts again from the top of the page.
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "60", "28",
                            "click", "3"], env=session.env, check=True)
            move_focus(session, page, "Tab", "Refresh", height)
            check(not page.has_menu(), "a right click opened a menu")

            for name in ORDER[1:ORDER.index("Open Quotes") + 1]:
                move_focus(session, page, "Tab", name, height)

            # A new customer while the window is away, then back: the page is drawn
            # again from a fresh snapshot (one that gives the same answer draws
            # nothing), and the same control has the focus.
            before = page.focused()[3]
            with sqlite3.connect(harness.tool_db(home, "crm")) as crm:
                crm.execute("INSERT INTO customers (name) VALUES ('A new customer')")
            other = subprocess.Popen(["xmessage", "-name", "elsewhere", "elsewhere"],
                                     env=session.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                found = harness.wait_until(lambda: subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--classname", "elsewhere"],
                    env=session.env, capture_output=True, text=True).stdout.split(),
                    15, "the other window")
                activate(session, found[0])
                activate(session, window)
                wait_for(lambda: gone(before), 15, "the page to be drawn again")
                again = wait_for(page.focused, 10, "the focus back on a button")
                check(again[0] == "Open Quotes", "after the redraw the focus is on %r" % again[0])
            finally:
                other.terminate()
                other.wait()

            # "Open" by Enter starts its tool.
            key(session, "Return")
            wait_for(lambda: len(harness.lines_of(tools_ran)) == 2, 15, "the Quotes program to run")
            ran = harness.lines_of(tools_ran)
            check(ran == ["crm", "quotes"], "tools that ran: %r" % ran)

            # A money figure can be selected and copied with Ctrl-C.
            # The page is scrolled down to the cards by now: the mouse wheel takes it back
            # up to the money figures.
            figure = next(node for node in page.nodes() if text_of(node) == "$3,383.39")
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "380", "300",
                            "click", "--repeat", "15", "4"], env=session.env, check=True)

            def in_view():
                box = Atspi.Component.get_extents(figure, Atspi.CoordType.WINDOW)
                return box if box.y >= TOP_BAR_HEIGHT and box.y + box.height <= height else None

            def scrolled_to_figure():
                # At the top of a short window the period choice may push the figures
                # below its edge: one wheel step down at a time until they show.
                box = in_view()
                if box is None and Atspi.Component.get_extents(
                        figure, Atspi.CoordType.WINDOW).y > height // 2:
                    subprocess.run(["xdotool", "click", "5"], env=session.env, check=True)
                return box
            box = wait_for(scrolled_to_figure, 15, "the money figures to scroll into view")
            subprocess.run(["xdotool", "mousemove", "--window", str(window),
                            str(box.x + box.width // 4), str(box.y + box.height // 2),
                            "click", "--repeat", "3", "--delay", "80", "1"],
                           env=session.env, check=True)
            key(session, "ctrl+c")
            os.environ["DISPLAY"] = session.display
            from gi.repository import Gdk, Gtk
            Gtk.init([])
            clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
            copied = wait_for(lambda: clipboard.wait_for_text(), 10, "Ctrl-C to copy the figure")
            check(copied.strip() == "$3,383.39", "Ctrl-C copied %r" % copied)

            hub.close_window()
            check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")
        finally:
            manager.terminate()
            manager.wait()
    return 0


harness.run_in_session(main)
