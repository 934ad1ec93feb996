// The WebView2 backend's parts, shared by its files.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"
#include "shell/webview2/runtime.h"

namespace tallowby::shell::webview2 {

// The hub's own origin in this engine: a host name of its own on plain http, which
// never reaches the network because the host answers every request to it from the
// asset set. (A scheme of its own, as on WebKitGTK, would need the engine's custom
// scheme registration.)
inline constexpr std::string_view kViewOrigin = "http://tallowby.localhost";

// True when `address` is on the hub's own origin in the view: exactly the origin
// followed by a path.
bool is_view_address(std::string_view address);

// The address the neutral shell decides on for an address the engine gives: a view
// address becomes the same path on the page origin; any other stays as it is, except
// one that only spells the page origin, which the view never shows and which becomes
// "" (refused everywhere).
std::string page_address_for(std::string_view address);

// The view address for a hub address: the same path on the view origin.
std::string view_address_for(std::string_view hub_address);

// The bridge scripts for this engine: the neutral bridge script, then the neutral
// relay over the view's string messages. Added before the
// first navigation, so it runs before any page script on every load.
std::string page_scripts();

// Opens the window on `runtime` and runs its event loop until it is closed.
Result<void> run_host(const AppContext& context, const Services& services, const Runtime& runtime);

}  // namespace tallowby::shell::webview2
