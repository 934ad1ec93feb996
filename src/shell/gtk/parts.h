// The pieces the GTK/WebKit backend wires onto the window's web view.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/shell.h"

namespace tallowby::shell::gtk {

// What the view's signal handlers need; owned by the shell's run for as long as the
// window lives.
struct ViewState {
  ViewState(WebKitWebView* view_in, const Services* services_in)
      : view(view_in), services(services_in) {}

  WebKitWebView* view = nullptr;
  const Services* services = nullptr;
  GtkWidget* window = nullptr;  // closed when the page is given up
  // Why the window closed, when it did not close because the user closed it.
  std::optional<std::string> failure;
  // The native end of the page's bridge; made by install_bridge. Going last, it goes
  // first: the window is closed by then, and it waits for a running command before
  // the rest of the state goes.
  std::unique_ptr<PageBridge> bridge;
};

// Serves the compiled-in asset set on the private scheme of `context`.
void install_page_scheme(WebKitWebContext* web_context, const AppContext& context);

// Puts window.tallowby.core.invoke into every load of the hub's page and hands its
// messages to the engine-neutral PageBridge, which it makes for `start_page`; events
// go to the page through the isolated world, and the bridge calls `show_window` when
// the window is to appear. Fails when the bridge can't start or the message handler
// can't be registered: a page without a bridge could never load anything.
Result<void> install_bridge(WebKitUserContentManager* content, ViewState& state,
                            std::string_view start_page, std::function<void()> show_window);

// Asks the bridge about every navigation and new window of the view.
void install_navigation_lock(ViewState& state);

// Tells the bridge when the view's web process ends without being asked to (a crash,
// the memory limit) and does what it says: load the page again, or give it up.
void install_crash_recovery(ViewState& state);

// Gives the window its own keys (closing it) before the view has them.
void install_window_keys(GtkWidget* window);

}  // namespace tallowby::shell::gtk
