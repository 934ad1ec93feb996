// The bridge under WebView2: the relay's channel. Engine events it translates: the
// page-side chrome.webview "message" event (a text from the host). There is no isolated script
// world here: the relay runs in the page's own world and the page's messages reach the host
// directly, so the call gate, given the engine's own word for the sending document, is the
// boundary.
#include <string>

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

std::string page_scripts() {
  return page_bridge_script() + "\n" + relay_script(kChannel);
}

}  // namespace tallowby::shell::webview2
