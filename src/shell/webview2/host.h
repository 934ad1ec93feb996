// The WebView2 backend's parts, shared by its files.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"
#include "shell/webview2/runtime.h"

namespace tallowby::shell::webview2 {

// The bridge scripts for this engine: the neutral bridge script, then the neutral
// relay over the view's string messages. Added before the
// first navigation, so it runs before any page script on every load.
std::string page_scripts();

// Opens the window on `runtime` and runs its event loop until it is closed.
Result<void> run_host(const AppContext& context, const Services& services, const Runtime& runtime);

}  // namespace tallowby::shell::webview2
