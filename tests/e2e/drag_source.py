"""A small window that offers one address for dragging, as a browser's address bar or
a file manager does: text/uri-list, _NETSCAPE_URL and plain text.

    drag_source.py ADDRESS RECORD X Y

It opens at (X, Y) on the display and appends one line to RECORD for each thing that
happens to the drag: "mapped" once it is on screen, "begin" when a drag starts,
"asked TARGET" when a drop target asks for the data (the drop was taken), "failed
RESULT" when the drag ends without a drop, "end" when any drag ends.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

ADDRESS, RECORD, X, Y = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])


def record(line):
    with open(RECORD, "a") as out:
        out.write(line + "\n")


def data_get(_widget, _context, selection, _info, _time):
    target = selection.get_target().name()
    record("asked " + target)
    if target == "text/uri-list":
        selection.set_uris([ADDRESS])
    elif target == "_NETSCAPE_URL":
        selection.set(selection.get_target(), 8, (ADDRESS + "\n" + ADDRESS).encode())
    else:
        selection.set_text(ADDRESS, -1)


window = Gtk.Window(title="drag source")
window.set_default_size(200, 120)
window.move(X, Y)
source = Gtk.EventBox()
source.add(Gtk.Label(label="drag me"))
window.add(source)
targets = Gtk.TargetList.new([])
for index, name in enumerate(["text/uri-list", "_NETSCAPE_URL", "UTF8_STRING", "text/plain"]):
    targets.add(Gdk.Atom.intern(name, False), 0, index)
source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK
                       | Gdk.DragAction.MOVE)
source.drag_source_set_target_list(targets)
source.connect("drag-begin", lambda *_: record("begin"))
source.connect("drag-data-get", data_get)
source.connect("drag-failed", lambda _w, _c, result: record("failed " + result.value_nick) or False)
source.connect("drag-end", lambda *_: record("end"))
window.connect("map-event", lambda *_: record("mapped"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
