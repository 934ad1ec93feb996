// The GTK/WebKit glue of the page's bridge. Engine events it translates:
// "script-message-with-reply-received" (a relay text from the page, replied to through
// the engine's reply object) and nothing else; it delivers the bridge's events by
// running the neutral delivery script in the isolated world.
//
// Two user scripts run at the start of every load of the hub's page, top frame only:
// the neutral bridge script in the page's own world, and the neutral relay in an
// isolated world, which page scripts cannot reach, where the native message handler
// is. Page scripts and frames thus never see the native handler, and the native side
// still checks what the view shows before it runs a command.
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

// The relay's channel: the native handler, visible only in the isolated world, whose
// postMessage returns a promise of the reply text.
constexpr char kChannel[] = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tallowby;
  if (!handler) return null;
  return { post: (text) => handler.postMessage(text), listen: () => {} };
})())js";

// One page call's way back: the engine's reply object and the script context its
// reply value is made in, held until the worker's reply arrives on the main thread.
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
  // Shared so the reply can be a copyable function; the last copy dies on the main
  // thread, where the engine's objects must be released.
  std::shared_ptr<WebKitScriptMessageReply> reply_;
  std::shared_ptr<JSCContext> context_;
};

std::string shown_address(WebKitWebView* view) {
  const char* shown = webkit_web_view_get_uri(view);
  return shown != nullptr ? shown : "";
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto& state = *static_cast<ViewState*>(user_data);
  // Nothing may unwind through the engine's C signal emission; the bridge replies to
  // every message itself, so an error here has no reply left to give.
  try {
    const ReplyChannel channel(reply, jsc_value_get_context(value));
    // The view is asked what it shows here, on the main thread, when the call arrives.
    g_autofree char* message = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    state.bridge->receive(shown_address(state.view), message != nullptr ? message : "",
                          [channel](const std::string& text) { channel.send(text); });
  } catch (...) {
  }
  return TRUE;
}

// Delivers an event through the isolated world.
void deliver(WebKitWebView* view, const std::string& text) {
  const std::string script = delivery_script(text);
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
          // A reply that fails to reach a page that is gone has nowhere to go.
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

Result<void> install_bridge(WebKitUserContentManager* content, ViewState& state,
                            std::string_view start_page, std::function<void()> show_window) {
  WebKitWebView* view = state.view;
  auto bridge =
      PageBridge::start(*state.services, start_page,
                        PageBridge::Engine{
                            .view_origin = kPageOrigin,
                            .post = post_to_main,
                            .deliver = [view](const std::string& text) { deliver(view, text); },
                            .shown_address = [view] { return shown_address(view); },
                            .show_window = std::move(show_window),
                        });
  if (!bridge) return Failure{bridge.error()};
  state.bridge = std::move(bridge).value();
  g_signal_connect(content, "script-message-with-reply-received::tallowby", G_CALLBACK(on_message),
                   &state);
  // Without the handler the page could never get a reply: start-up fails instead.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, kBridgeWorld)) {
    return Failure{"cannot register the page's message handler"};
  }
  // Security: the scripts go into the top frame of the hub's own origin only.
  const std::string pattern = std::string(kPageOrigin) + "/*";
  const std::array<const char*, 2> allow_list{pattern.c_str(), nullptr};
  add_script(content, page_bridge_script().c_str(), nullptr, allow_list.data());
  add_script(content, relay_script(kChannel).c_str(), kBridgeWorld, allow_list.data());
  return {};
}

}  // namespace tallowby::shell::gtk
