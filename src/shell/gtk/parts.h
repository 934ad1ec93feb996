// The pieces the GTK/WebKit backend wires onto the window's web view.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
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
  // The native end of the page's bridge; made by install_bridge. Going last, it goes
  // first: the window is closed by then, and it waits for a running command before
  // the rest of the state goes.
  std::unique_ptr<PageBridge> bridge;
};

// Serves the compiled-in asset set on the private scheme of `context`.
void install_page_scheme(WebKitWebContext* web_context, const AppContext& context);

// Puts window.tallowby.core.invoke into every load of the hub's page and hands its
// messages to the engine-neutral PageBridge, which it makes; notices go to the page
// through the isolated world. Fails when the bridge can't start or the message
// handler can't be registered: a page without a bridge could never load anything.
Result<void> install_bridge(WebKitUserContentManager* content, ViewState& state);

// Keeps the view on the hub's page and hands qualifying link clicks to
// `services.open_link`.
void install_navigation_lock(const ViewState& state);

// When the view's web process ends without being asked to (a crash, the memory
// limit), loads `recovery_address` so the page comes back and can say it restarted.
void install_crash_recovery(WebKitWebView* view, const std::string& recovery_address);

}  // namespace tallowby::shell::gtk
