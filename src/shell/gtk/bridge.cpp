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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"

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
      answer = null;
    }
    if (answer === null || typeof answer !== 'object') {
      settle.reject('the Tallowby bridge sent an unreadable answer');
    } else if (answer.resolved === true) {
      settle.resolve(answer.value);
    } else {
      settle.reject(answer.value);
    }
  });

  function describe(error) {
    try {
      return String(error && error.message ? error.message : error);
    } catch (ignored) {
      return 'unknown error';
    }
  }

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
               describe(error));
        return;
      }
      const id = ++lastId;
      pending.set(id, { resolve, reject });
      // Whatever fails on the way (a message too long to build, an event that can't
      // be made) still settles the call, with a text.
      try {
        const request = new PageCustomEvent(requestEvent,
                                            { detail: id + ' ' + message, cancelable: true });
        // The isolated side cancels the event to say it took the call.
        if (dispatch.call(window, request)) {
          pending.delete(id);
          reject('the Tallowby bridge is not available');
        }
      } catch (error) {
        pending.delete(id);
        reject('the Tallowby bridge could not send command ' + command + ': ' + describe(error));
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

std::string answer(bool resolved, const std::string& value_json) {
  return std::string("{\"resolved\":") + (resolved ? "true" : "false") +
         ",\"value\":" + value_json + "}";
}

std::string refusal(const std::string& text) {
  return answer(
      false, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string encode(const commands::CommandReply& reply) {
  switch (reply.kind) {
    case commands::CommandReply::Kind::resolved:
      return answer(true, reply.json);
    case commands::CommandReply::Kind::rejected:
      return answer(false, reply.json);
    case commands::CommandReply::Kind::not_handled:
      break;
  }
  return refusal("the call was not answered");
}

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

// What the main thread decides about a message before any command runs: the call to
// queue, or the refusal to send at once.
struct Decoded {
  std::optional<Call> call;
  std::string refusal;
};

Decoded decode(const ViewState& state, JSCValue* value) {
  // Security: a command runs only while the view shows the hub's own page on its
  // private scheme, whatever script world the message claims to come from. The view
  // is asked here, on the main thread, when the call arrives.
  const char* shown = webkit_web_view_get_uri(state.view);
  if (shown == nullptr || !is_hub_address(shown)) {
    return {std::nullopt, refusal("calls are only accepted from the Tallowby page")};
  }
  if (!jsc_value_is_string(value)) return {std::nullopt, refusal("the call is not a command")};
  g_autofree char* message = jsc_value_to_string(value);
  nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("command") ||
      !call["command"].is_string()) {
    return {std::nullopt, refusal("the call is not a command")};
  }
  std::string name = call["command"].get<std::string>();
  nlohmann::json args = call.value("args", nlohmann::json());
  if (!args.is_null() && !args.is_object()) {
    return {std::nullopt, refusal("the arguments of command " + name + " must be an object")};
  }
  return {Call{std::move(name), std::move(args)}, {}};
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto& state = *static_cast<ViewState*>(user_data);
  const ReplyChannel channel(reply, jsc_value_get_context(value));
  // Nothing may unwind through the engine's C signal emission: a call that throws
  // before it is queued still gets its one answer.
  try {
    Decoded decoded = decode(state, value);
    if (!decoded.call) {
      channel.send(decoded.refusal);
      return TRUE;
    }
    state.worker->submit(std::move(*decoded.call), [channel](const commands::CommandReply& done) {
      channel.send(encode(done));
    });
  } catch (const std::exception& error) {
    channel.send(refusal(std::string("the call failed: ") + error.what()));
  }
  return TRUE;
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
  const Services* services = state.services;
  try {
    state.worker = std::make_unique<CommandWorker>(
        [services](const Call& call, std::stop_token stop) {
          commands::CommandReply reply = services->commands(call.name, call.args, std::move(stop));
          if (reply.kind != commands::CommandReply::Kind::not_handled) return reply;
          std::string text = services->not_found_text(call.name);
          return commands::CommandReply{commands::CommandReply::Kind::rejected,
                                        base::json_string(text), text};
        },
        post_to_main);
  } catch (const std::exception& error) {
    return Failure{std::string("cannot start the command thread: ") + error.what()};
  }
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
  add_script(content, kPageWorldScript, nullptr, allow_list.data());
  add_script(content, kIsolatedWorldScript, kBridgeWorld, allow_list.data());
  return {};
}

}  // namespace tallowby::shell::gtk
