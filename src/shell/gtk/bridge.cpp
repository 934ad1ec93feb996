// The bridge from the hub's page to the command table.
//
// Two user scripts run at the start of every load of the hub's page, top frame only:
// one in the page's own world defines window.tallowby.core.invoke; one in an isolated
// world, which page scripts cannot reach, holds the native message handler. They talk
// through DOM events carrying strings. Page scripts and frames thus never see the
// native handler, and the native side still checks what the view shows before it
// runs a command.
#include <jsc/jsc.h>

#include <array>
#include <exception>
#include <string>

#include "shell/gtk/parts.h"
#include "shell/policy.h"

namespace tallowby::shell::gtk {
namespace {

constexpr char kBridgeWorld[] = "tallowby-bridge";
constexpr char kMessageHandler[] = "tallowby";

// Runs in the page's world before its first script. Every call settles exactly once:
// arguments that can't travel as JSON, and a missing native side, reject at once.
constexpr char kPageWorldScript[] = R"js((() => {
  'use strict';
  const requestEvent = 'tallowby-bridge-request';
  const replyEvent = 'tallowby-bridge-reply';
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PageCustomEvent = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const pending = new Map();
  let lastId = 0;

  EventTarget.prototype.addEventListener.call(window, replyEvent, (event) => {
    if (typeof event.detail !== 'string') return;
    const space = event.detail.indexOf(' ');
    const id = Number(event.detail.slice(0, space));
    const settle = pending.get(id);
    if (!settle) return;
    pending.delete(id);
    let answer;
    try {
      answer = parse(event.detail.slice(space + 1));
    } catch (error) {
      settle.reject('the Tallowby bridge sent an unreadable answer');
      return;
    }
    if (answer.resolved === true) settle.resolve(answer.value);
    else settle.reject(answer.value);
  });

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      if (typeof command !== 'string') {
        reject('the command name must be a string');
        return;
      }
      if (args !== undefined && args !== null &&
          (typeof args !== 'object' || Array.isArray(args))) {
        reject('the arguments of command ' + command + ' must be an object');
        return;
      }
      let message;
      try {
        message = stringify({ command, args: args === undefined ? null : args });
      } catch (error) {
        reject('the arguments of command ' + command + ' cannot be sent as JSON: ' +
               String(error && error.message ? error.message : error));
        return;
      }
      const id = ++lastId;
      pending.set(id, { resolve, reject });
      const request = new PageCustomEvent(requestEvent,
                                          { detail: id + ' ' + message, cancelable: true });
      // The isolated side cancels the event to say it took the call.
      if (dispatch.call(window, request)) {
        pending.delete(id);
        reject('the Tallowby bridge is not available');
      }
    });
  }

  Object.defineProperty(window, 'tallowby', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    enumerable: true,
  });
})();
)js";

// Runs in the isolated world, the only place the native handler is visible.
constexpr char kIsolatedWorldScript[] = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.tallowby;
  function reply(id, answer) {
    window.dispatchEvent(new CustomEvent('tallowby-bridge-reply', { detail: id + ' ' + answer }));
  }
  window.addEventListener('tallowby-bridge-request', (event) => {
    if (typeof event.detail !== 'string') return;
    const space = event.detail.indexOf(' ');
    if (space < 1) return;
    const id = event.detail.slice(0, space);
    event.preventDefault();
    handler.postMessage(event.detail.slice(space + 1)).then(
      (answer) => reply(id, String(answer)),
      (error) => reply(id, JSON.stringify({ resolved: false, value: String(error && error.message || error) })));
  });
})();
)js";

std::string answer(bool resolved, const std::string& value_json) {
  return std::string("{\"resolved\":") + (resolved ? "true" : "false") +
         ",\"value\":" + value_json + "}";
}

std::string refusal(const std::string& text) {
  return answer(
      false, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string dispatch_call(const ViewState& state, const char* message) {
  // Security: a command runs only while the view shows the hub's own page on its
  // private scheme, whatever script world the message claims to come from.
  const char* shown = webkit_web_view_get_uri(state.view);
  if (shown == nullptr || !is_hub_address(shown)) {
    return refusal("calls are only accepted from the Tallowby page");
  }
  const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("command") ||
      !call["command"].is_string()) {
    return refusal("the call is not a command");
  }
  const std::string name = call["command"].get<std::string>();
  const nlohmann::json args = call.value("args", nlohmann::json());
  if (!args.is_null() && !args.is_object()) {
    return refusal("the arguments of command " + name + " must be an object");
  }
  const commands::CommandReply reply = state.services->commands(name, args);
  switch (reply.kind) {
    case commands::CommandReply::Kind::resolved:
      return answer(true, reply.json);
    case commands::CommandReply::Kind::rejected:
      return answer(false, reply.json);
    case commands::CommandReply::Kind::not_handled:
      break;
  }
  return refusal(state.services->not_found_text(name));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  const auto& state = *static_cast<const ViewState*>(user_data);
  std::string text;
  // Nothing may unwind through the engine's C signal emission: a call that throws
  // still gets its one answer.
  try {
    if (jsc_value_is_string(value)) {
      g_autofree char* message = jsc_value_to_string(value);
      text = dispatch_call(state, message);
    } else {
      text = refusal("the call is not a command");
    }
  } catch (const std::exception& error) {
    text = refusal(std::string("the call failed: ") + error.what());
  }
  g_autoptr(JSCValue) answer_value =
      jsc_value_new_string(jsc_value_get_context(value), text.c_str());
  webkit_script_message_reply_return_value(reply, answer_value);
  return TRUE;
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

void install_bridge(WebKitUserContentManager* content, const ViewState& state) {
  g_signal_connect(content, "script-message-with-reply-received::tallowby", G_CALLBACK(on_message),
                   const_cast<ViewState*>(&state));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         kBridgeWorld);
  // Security: the scripts go into the top frame of the hub's own origin only.
  const std::string pattern = std::string(kPageOrigin) + "/*";
  const std::array<const char*, 2> allow_list{pattern.c_str(), nullptr};
  add_script(content, kPageWorldScript, nullptr, allow_list.data());
  add_script(content, kIsolatedWorldScript, kBridgeWorld, allow_list.data());
}

}  // namespace tallowby::shell::gtk
