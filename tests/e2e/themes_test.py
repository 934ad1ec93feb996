#!/usr/bin/python3
"""The real window in the desktop's colours: with GTK asking for dark
(GTK_THEME=Adwaita:dark) WebKitGTK tells the page prefers-color-scheme: dark and the
window draws the dark page; with the plain theme it draws the light one. A screen
reader gets each comparison's direction once, in words, and no arrow; "Updated" is a
text of its own. A tool whose program is there but not executable says why it did
not start.

    themes_test.py TALLOWBY MAKE_DEMO_BUSINESS
"""
import calendar
import datetime
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_figures  # noqa: E402
import harness  # noqa: E402
from harness import check  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Atspi, GLib  # noqa: E402

TALLOWBY = sys.argv[1]
MAKE_DEMO_BUSINESS = sys.argv[2]

# Characters that would mean an arrow (or a drawing standing in for one) is read out.
ARROWS = ("\u25b2", "\u25bc", "\ufffc")


def nodes(hub):
    """(node, role, text) of every accessible node of the hub, in document order."""
    found = []

    def walk(node, depth):
        if node is None or depth > 60:
            return
        try:
            text = ""
            if "Text" in node.get_interfaces():
                text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
            found.append((node, node.get_role(), text or node.get_name() or ""))
            for index in range(node.get_child_count()):
                walk(node.get_child_at_index(index), depth + 1)
        except GLib.Error:
            return  # dropped while the page was redrawn
    walk(hub.accessible(), 0)
    return found


def press(hub, label):
    for node, role, text in nodes(hub):
        if role == Atspi.Role.PUSH_BUTTON and text == label:
            check(Atspi.Action.do_action(node, 0), "pressing %r did nothing" % label)
            return
    raise harness.Failed("no button %r" % label)


def luminance(pixel):
    def linear(value):
        s = value / 255
        return s / 12.92 if s <= 0.03928 else ((s + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(v) for v in pixel)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def grounds(session, window):
    """Luminance of the top bar's ground and of the page's, from the window's pixels:
    the bar just right of its brand, the page at the left edge below the greeting."""
    os.environ["DISPLAY"] = session.display
    from gi.repository import Gdk, GdkX11
    Gdk.init([])
    display = Gdk.Display.get_default()
    foreign = GdkX11.X11Window.foreign_new_for_display(display, window)
    x, y = foreign.get_origin()[1:]
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y,
                                      foreign.get_width(), foreign.get_height())
    pixels, stride, channels = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()

    def at(px, py):
        start = py * stride + px * channels
        return luminance(pixels[start:start + 3])
    return at(300, 20), at(8, 400)


def last_month():
    """Last month's name as the page shortens it in en_US ("Nov")."""
    today = datetime.date.today()
    return calendar.month_abbr[12 if today.month == 1 else today.month - 1]


def wait_drawn(session, window):
    """Waits until two grabs a moment apart agree (the page has settled)."""
    previous = [None]

    def settled():
        now = grounds(session, window)
        same = now == previous[0]
        previous[0] = now
        return now if same else None
    return harness.wait_until(settled, 15, "the window to settle")


def light(session):
    home = session.sandbox("light")
    harness.add_demo_business(MAKE_DEMO_BUSINESS, home)
    hub = session.start_hub(TALLOWBY, home, env={"LANG": "en_US.UTF-8", "GTK_THEME": "Adwaita"})
    window = hub.wait_window()
    hub.wait_for_text(", " + demo_figures.BUSINESS_NAME)
    bar, page = wait_drawn(session, window)
    check(bar > 0.8 and page > 0.8, "the light page is not light: bar %.3f, page %.3f" % (bar, page))
    hub.close_window()
    check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")


def dark(session):
    home = session.sandbox("dark")
    harness.add_demo_business(MAKE_DEMO_BUSINESS, home)
    tools_ran = os.path.join(home.root, "tools-ran.txt")
    crm = harness.add_fake_tool(home, demo_figures.PRODUCT_NAMES["crm"], "crm",
                                'echo crm >> "%s"\n' % tools_ran)
    # There, so the card says installed, but it cannot be started.
    os.chmod(crm, 0o644)
    hub = session.start_hub(TALLOWBY, home,
                            env={"LANG": "en_US.UTF-8", "GTK_THEME": "Adwaita:dark"})
    window = hub.wait_window()
    hub.wait_for_text(", " + demo_figures.BUSINESS_NAME)
    bar, page = wait_drawn(session, window)
    # The dark palette's grounds are near black (#171c27 and #0e121b).
    check(bar < 0.03 and page < 0.03, "the dark page is not dark: bar %.3f, page %.3f" % (bar, page))

    found = nodes(hub)
    texts = [text for _, _, text in found]
    # Profit, money in and spent against the same days of last month (on the month's
    # last day all of it: profit down 25%, money in up 21%, spent up 28%): each said
    # once, its direction in one word and its size once.
    # Profit in money ("$91.94 less than Nov"), as are money in and spent when either
    # side had nothing ("$3,665.50 more than Nov 1–15, which had none").
    comparisons = [text for text in texts
                   if re.match(r"((up|down) ((\d+|<1|>999)% vs|(\d+(\.\d)?|>999)\u00d7)"
                               r"|(A loss \u00b7 )?\$[\d,.]+ (more|less) than|same as) ", text)]
    today = datetime.date.today()
    if today.day == calendar.monthrange(today.year, today.month)[1]:
        check([re.match(r"(up (\d+)%|\$([\d,.]+) less)", text).groups()[1:] for text in comparisons]
              == [(None, "91.94"), ("21", None), ("28", None)],
              "comparisons with last month read %r" % comparisons)
    check(len(comparisons) == 3
          and all(len(re.findall(r"\b(up|down|more|less|same)\b", text)) == 1 and text.count("%") <= 1
                  and last_month() in text for text in comparisons),
          "comparisons with last month read %r" % comparisons)
    # The period choice's radio buttons are embedded objects in their groups' text too;
    # they are controls, not arrows.
    heard = [text for text in texts if any(arrow in text for arrow in ARROWS)
             and not re.search(r"\ufffc\n(This month|Previous period)\n", text)]
    check(heard == [], "an arrow is read out: %r" % heard)
    updated = [text for _, role, text in found
               if role != Atspi.Role.PUSH_BUTTON and text.startswith("Updated ")]
    check(len(updated) == 1, "\"Updated\" is not a text of its own: %r" % updated)

    press(hub, "Open CRM")
    hub.wait_for_text("Couldn't open CRM: permission denied")
    check(harness.lines_of(tools_ran) == [], "the CRM program ran: %r" % harness.lines_of(tools_ran))
    hub.close_window()
    check(hub.wait_exit() == 0, "closing the window did not end the hub with status 0")


def main():
    with harness.Session() as session:
        light(session)
        dark(session)
    return 0


harness.run_in_session(main)
