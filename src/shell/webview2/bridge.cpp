// The bridge under WebView2: the relay's channel and the view's addresses. Engine
// events it translates: the page-side chrome.webview "message" event (a text from the
// host). There is no isolated script world here: the relay runs in the page's own
// world and the page's messages reach the host directly, so the call gate, given the
// engine's own word for the sending document, is the boundary.
#include <string>

#include "shell/policy.h"
#include "shell/protocol.h"
#include "shell/webview2/host.h"

namespace tallowby::shell::webview2 {
namespace {

// The relay's channel: the view's string messages, both ways; replies come back as
// messages too, so post returns nothing.
constexpr char kChannel[] = R"js((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return null;
  return {
    post: (text) => { webview.postMessage(text); },
    listen: (receive) => webview.addEventListener('message', (event) => {
      if (typeof event.data === 'string') receive(event.data);
    }),
  };
})())js";

}  // namespace

bool is_view_address(std::string_view address) {
  // "http://tallowby.localhost.example.com/" and "http://tallowby.localhost@example/"
  // are other hosts.
  return address.size() > kViewOrigin.size() && address.starts_with(kViewOrigin) &&
         address[kViewOrigin.size()] == '/';
}

std::string page_address_for(std::string_view address) {
  if (is_view_address(address)) {
    return std::string(kPageOrigin) + std::string(address.substr(kViewOrigin.size()));
  }
  if (is_hub_address(address)) return {};
  return std::string(address);
}

std::string view_address_for(std::string_view hub_address) {
  return std::string(kViewOrigin) + std::string(hub_address.substr(kPageOrigin.size()));
}

std::string page_scripts() {
  return page_bridge_script() + "\n" + relay_script(kChannel);
}

}  // namespace tallowby::shell::webview2
