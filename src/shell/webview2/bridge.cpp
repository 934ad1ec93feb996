// The bridge under WebView2. There is no isolated script world here: the relay runs
// in the page's own world and the page's messages reach the host directly, so the
// call gate, given the engine's own word for the sending document, is the boundary.
#include <string>

#include "shell/policy.h"
#include "shell/protocol.h"
#include "shell/webview2/host.h"

namespace tallowby::shell::webview2 {
namespace {

// Carries the neutral bridge script's calls ("ID CALL", taken by cancelling the
// request event) to the host and its answers ("ID ANSWER") and notices (a JSON text)
// back as the events the bridge script listens for.
constexpr char kRelayScript[] = R"js((() => {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;  // no native side: the page's calls reject as "not available"
  const PageCustomEvent = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.addEventListener.call(window, 'tallowby-bridge-request', (event) => {
    if (typeof event.detail !== 'string' || event.detail.indexOf(' ') < 1) return;
    event.preventDefault();
    channel.postMessage(event.detail);
  });
  channel.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    const kind = event.data.charAt(0) === '{' ? 'tallowby-bridge-notice' : 'tallowby-bridge-reply';
    dispatch.call(window, new PageCustomEvent(kind, { detail: event.data }));
  });
})();
)js";

}  // namespace

bool is_view_address(std::string_view address) {
  // "http://tallowby.localhost.example.com/" and "http://tallowby.localhost@example/"
  // are other hosts.
  return address.size() > kViewOrigin.size() && address.starts_with(kViewOrigin) &&
         address[kViewOrigin.size()] == '/';
}

std::string hub_address_for(std::string_view view_address) {
  if (!is_view_address(view_address)) return {};
  return std::string(kPageOrigin) + std::string(view_address.substr(kViewOrigin.size()));
}

std::string view_address_for(std::string_view hub_address) {
  return std::string(kViewOrigin) + std::string(hub_address.substr(kPageOrigin.size()));
}

std::string page_scripts() {
  return std::string(kPageBridgeScript) + "\n" + kRelayScript;
}

}  // namespace tallowby::shell::webview2
