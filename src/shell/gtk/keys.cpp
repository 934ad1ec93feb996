// The window's own keys. Engine event it translates: the window's "key-press-event",
// which GTK delivers to the window before the web view has the key; what a key does
// is the neutral shell's decision (window_key_action).
#include <gdk/gdk.h>

#include "shell/gtk/parts.h"
#include "shell/policy.h"

namespace tallowby::shell::gtk {
namespace {

char latin_letter(guint keyval) {
  const guint lower = gdk_keyval_to_lower(keyval);
  if (lower >= GDK_KEY_a && lower <= GDK_KEY_z) return static_cast<char>('a' + (lower - GDK_KEY_a));
  return 0;
}

// The key's letter; on a layout without Latin letters (Cyrillic, Greek), the letter
// the same key gives in the first layout, as GTK's own shortcuts take it.
char letter_of(const GdkEventKey& event) {
  if (const char letter = latin_letter(event.keyval); letter != 0) return letter;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event.window));
  guint first_layout = 0;
  if (!gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, GdkModifierType{}, 0,
                                           &first_layout, nullptr, nullptr, nullptr)) {
    return 0;
  }
  return latin_letter(first_layout);
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
  const KeyPress press{
      .letter = letter_of(*event),
      .ctrl = (event->state & GDK_CONTROL_MASK) != 0,
      .shift = (event->state & GDK_SHIFT_MASK) != 0,
      .alt = (event->state & GDK_MOD1_MASK) != 0,
      .meta = (event->state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
  };
  switch (window_key_action(press)) {
    case KeyAction::close_window:
      // As the close button does: "delete-event", then "destroy" ends the loop.
      gtk_window_close(GTK_WINDOW(window));
      return TRUE;
    case KeyAction::page:
      break;
  }
  return FALSE;
}

}  // namespace

void install_window_keys(GtkWidget* window) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace tallowby::shell::gtk
