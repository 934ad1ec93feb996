// The pieces the GTK/WebKit backend wires onto the window's web view.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/context.h"
#include "shell/shell.h"

namespace tallowby::shell::gtk {

// What the view's signal handlers need; owned by the shell's run for as long as the
// window lives.
struct ViewState {
  WebKitWebView* view = nullptr;
  const Services* services = nullptr;
};

// Serves the compiled-in asset set on the private scheme of `context`.
void install_page_scheme(WebKitWebContext* web_context, const AppContext& context);

// Puts window.tallowby.core.invoke into every load of the hub's page and routes its
// calls to `services.commands`.
void install_bridge(WebKitUserContentManager* content, const ViewState& state);

// Keeps the view on the hub's page and hands qualifying link clicks to
// `services.open_link`.
void install_navigation_lock(const ViewState& state);

}  // namespace tallowby::shell::gtk
