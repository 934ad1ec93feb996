// The GTK/WebKit glue of the page's bridge (the protocol, the gate and the routing
// are engine-neutral: shell/protocol.h, shell/gate.h, shell/bridge.h).
//
// Two user scripts run at the start of every load of the hub's page, top frame only:
// one in the page's own world defines window.tallowby.core.invoke; one in an isolated
// world, which page scripts cannot reach, holds the native message handler. They talk
// through DOM events carrying strings. Page scripts and frames thus never see the
// native handler, and the native side still checks what the view shows before it
// runs a command.
#include <jsc/jsc.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/parts.h"
#include "shell/policy.h"
#include "shell/protocol.h"

namespace tallowby::shell::gtk {
namespace {

constexpr char kBridgeWorld[] = "tallowby-bridge";
constexpr char kMessageHandler[] = "tallowby";

// Runs in the isolated world, the only place the native handler is visible.
constexpr char kIsolatedWorldScript[] = R"js((() => {
  'use strict';
  const messageHandlers = window.webkit && window.webkit.messageHandlers;
  const handler = messageHandlers && messageHandlers.tallowby;
  if (!handler) return;  // no listener: the page's calls reject as "not available"
  function reply(id, answer) {
    window.dispatchEvent(new CustomEvent('tallowby-bridge-reply', { detail: id + ' ' + answer }));
  }
  function refuse(id, error) {
    let text;
    try {
      text = String(error && error.message || error);
    } catch (ignored) {
      text = 'unknown error';
    }
    reply(id, JSON.stringify({ resolved: false, value: text }));
  }
  window.addEventListener('tallowby-bridge-request', (event) => {
    if (typeof event.detail !== 'string') return;
    const space = event.detail.indexOf(' ');
    if (space < 1) return;
    const id = event.detail.slice(0, space);
    // Taking the call (cancelling the event) promises the page an answer, so every
    // failure from here on becomes a rejection rather than a call left pending.
    event.preventDefault();
    let sent;
    try {
      sent = handler.postMessage(event.detail.slice(space + 1));
    } catch (error) {
      refuse(id, error);
      return;
    }
    Promise.resolve(sent).then((answer) => reply(id, String(answer)),
                               (error) => refuse(id, error));
  });
})();
)js";

// One page call's way back: the engine's reply object and the script context its
// answer value is made in, held until the worker's answer arrives on the main thread.
class ReplyChannel {
 public:
  ReplyChannel(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref),
        context_(JSC_CONTEXT(g_object_ref(context)), g_object_unref) {}

  void send(const std::string& text) const {
    g_autoptr(JSCValue) value = jsc_value_new_string(context_.get(), text.c_str());
    webkit_script_message_reply_return_value(reply_.get(), value);
  }

 private:
  // Shared so the answer can be a copyable function; the last copy dies on the main
  // thread, where the engine's objects must be released.
  std::shared_ptr<WebKitScriptMessageReply> reply_;
  std::shared_ptr<JSCContext> context_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto& state = *static_cast<ViewState*>(user_data);
  // Nothing may unwind through the engine's C signal emission; the bridge answers
  // every message itself, so an error here has no answer left to give.
  try {
    const ReplyChannel channel(reply, jsc_value_get_context(value));
    // The view is asked what it shows here, on the main thread, when the call arrives.
    const char* shown = webkit_web_view_get_uri(state.view);
    g_autofree char* message = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    state.bridge->receive(shown != nullptr ? shown : "", message != nullptr ? message : "",
                          [channel](const std::string& answer) { channel.send(answer); });
  } catch (...) {
  }
  return TRUE;
}

// Delivers a notice through the isolated world, and only to the hub's own page.
void deliver_notice(WebKitWebView* view, const std::string& message) {
  const char* shown = webkit_web_view_get_uri(view);
  if (shown == nullptr || !is_hub_address(shown)) return;
  const std::string script = notice_delivery_script(message);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Runs `task` on the main thread from the default main context, after the tasks
// posted before it (idle sources of one priority run in the order added). The task
// lives and dies on the main thread.
void post_to_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // An answer that fails to reach a page that is gone has nowhere to go.
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void add_script(WebKitUserContentManager* content, const char* source, const char* world,
                const char* const* allow_list) {
  g_autoptr(WebKitUserScript) script =
      world != nullptr
          ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             allow_list, nullptr)
          : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                   nullptr);
  webkit_user_content_manager_add_script(content, script);
}

}  // namespace

Result<void> install_bridge(WebKitUserContentManager* content, ViewState& state) {
  WebKitWebView* view = state.view;
  auto bridge =
      PageBridge::start(*state.services, post_to_main,
                        [view](const std::string& message) { deliver_notice(view, message); });
  if (!bridge) return Failure{bridge.error()};
  state.bridge = std::move(bridge).value();
  g_signal_connect(content, "script-message-with-reply-received::tallowby", G_CALLBACK(on_message),
                   &state);
  // Without the handler the page could never get an answer: start-up fails instead.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, kBridgeWorld)) {
    return Failure{"cannot register the page's message handler"};
  }
  // Security: the scripts go into the top frame of the hub's own origin only.
  const std::string pattern = std::string(kPageOrigin) + "/*";
  const std::array<const char*, 2> allow_list{pattern.c_str(), nullptr};
  add_script(content, std::string(kPageBridgeScript).c_str(), nullptr, allow_list.data());
  add_script(content, kIsolatedWorldScript, kBridgeWorld, allow_list.data());
  return {};
}

}  // namespace tallowby::shell::gtk
