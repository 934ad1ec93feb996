// The WebView2 backend's parts, shared by its files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "shell/webview2/runtime.h"

namespace tallowby::shell::webview2 {

// The hub's own origin in the view: a host name of its own on plain http, which never
// reaches the network because every request to it is answered from the asset set.
inline constexpr std::string_view kViewOrigin = "http://tallowby.localhost";

// The page-side bridge for this engine: window.tallowby.core.invoke over the view's
// string messages. Added before the first navigation, so it runs before any page
// script on every load.
std::string_view bridge_script();

// True when `address` is on the hub's own origin in the view.
bool is_view_address(std::string_view address);

// Decides one page message. `source` is the address of the document that sent it, as
// the engine reports it. `send` gets the one answer, now or later on the main thread.
using Send = std::function<void(const std::string& answer)>;
class Bridge {
 public:
  // `post` queues a task for the main thread; answers are sent from there.
  Bridge(const Services& services, std::function<void(std::function<void()>)> post);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  void on_message(const std::string& source, const std::string& message, Send send);

 private:
  struct Parts;
  Parts* parts_;
};

// Opens the window on `runtime` and runs its event loop until it is closed.
Result<void> run_host(const AppContext& context, const Services& services, const Runtime& runtime);

}  // namespace tallowby::shell::webview2
