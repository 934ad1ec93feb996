// GTK 3 + WebKitGTK backend of the shell: window "main" with one web view. It shows
// the window when the bridge says so, and tells the bridge when PageBridge::kLatestShow
// has passed; the window's "destroy" ends the event loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/parts.h"
#include "shell/policy.h"
#include "shell/shell.h"

namespace tallowby::shell {
namespace {

using gtk::adopt;
using gtk::GObjectPtr;

// The engine keeps its storage and cache in the hub's own per-user folders; without
// them it keeps nothing at all.
GObjectPtr<WebKitWebsiteDataManager> website_data(const AppContext& context) {
  const auto folders = engine_folders(context.identity);
  if (!folders) return adopt(webkit_website_data_manager_new_ephemeral());
  return adopt(webkit_website_data_manager_new("base-data-directory", folders->data.c_str(),
                                               "base-cache-directory", folders->cache.c_str(),
                                               nullptr));
}

// The window and its view, shown when the bridge says so; `fallback` is the timer
// that tells the bridge the latest time to show it has come.
struct FirstShow {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  gtk::ViewState* state = nullptr;
  guint fallback = 0;
};

void show_now(FirstShow& first) {
  if (first.fallback != 0) g_source_remove(first.fallback);
  first.fallback = 0;
  gtk_widget_show_all(first.window);
  gtk_widget_grab_focus(first.view);
}

void set_window_icon(GtkWindow* window, const AppContext& context) {
  // The pixels are static data; the pixbuf only borrows them.
  auto icon = adopt(gdk_pixbuf_new_from_data(context.window_icon.data(), GDK_COLORSPACE_RGB, TRUE,
                                             8, kWindowIconSide, kWindowIconSide,
                                             kWindowIconSide * 4, nullptr, nullptr));
  gtk_window_set_icon(window, icon.get());
}

}  // namespace

Result<void> run(const AppContext& context, const Services& services) {
  // The program name becomes the Wayland app id and the X11 class name, so it is the
  // identifier that names the desktop entry; the class "Tallowby" matches its
  // StartupWMClass. Both must be set before GTK opens the display.
  g_set_prgname(std::string(context.identity.identifier).c_str());
  gdk_set_program_class(std::string(context.identity.product_name).c_str());
  // Command-line arguments are never handed to GTK: the hub takes no input.
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"cannot open the display"};
  g_set_application_name(std::string(context.identity.product_name).c_str());

  auto data_manager = website_data(context);
  auto web_context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  gtk::install_page_scheme(web_context.get(), context);
  auto content = adopt(webkit_user_content_manager_new());

  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  // The dashboard is one small static page: painting it on the CPU skips compositing
  // its layers with OpenGL, which costs more start-up time and memory than the page
  // ever gains, most of all where the only OpenGL is a software renderer.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title(context.window.title);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
  GdkGeometry limits{};
  limits.min_width = context.window.min_width;
  limits.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icon(GTK_WINDOW(window), context);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk::install_window_keys(window);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                            "user-content-manager", content.get(), "settings",
                                            settings.get(), nullptr));
  // WebKit makes its view a drop target as it is made; this takes that back, so a drop
  // from another program is refused before the engine sees it.
  if (!context.window.accepts_drops) gtk_drag_dest_unset(GTK_WIDGET(view));
  gtk::ViewState state{view, &services};
  state.window = window;
  FirstShow first{window, GTK_WIDGET(view), &state};
  gtk::install_navigation_lock(state);
  if (auto bridge = gtk::install_bridge(content.get(), state, context.window.start_page,
                                        [&first] { show_now(first); });
      !bridge) {
    return bridge;
  }
  gtk::install_crash_recovery(state);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Realized now, while the web process starts, so showing it later is only the map.
  gtk_widget_realize(window);
  first.fallback = g_timeout_add(
      static_cast<guint>(PageBridge::kLatestShow.count()),
      +[](gpointer data) -> gboolean {
        auto& pending = *static_cast<FirstShow*>(data);
        pending.fallback = 0;  // this source ends here
        pending.state->bridge->latest_show_passed();
        return G_SOURCE_REMOVE;
      },
      &first);
  webkit_web_view_load_uri(view, state.bridge->start_address().c_str());
  gtk_main();
  if (first.fallback != 0) g_source_remove(first.fallback);
  if (state.failure) return Failure{*state.failure};
  return {};
}

}  // namespace tallowby::shell
