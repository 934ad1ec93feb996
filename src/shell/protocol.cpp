#include "shell/protocol.h"

#include "base/json.h"

namespace tallowby::shell {

const std::string_view kPageBridgeScript = R"js((() => {
  'use strict';
  const requestEvent = 'tallowby-bridge-request';
  const replyEvent = 'tallowby-bridge-reply';
  const noticeEvent = 'tallowby-bridge-notice';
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

  // A notice from the native side becomes a plain event on window, in this world,
  // where the page's own listeners are.
  const PageEvent = Event;
  EventTarget.prototype.addEventListener.call(window, noticeEvent, (event) => {
    if (typeof event.detail !== 'string') return;
    let notice;
    try {
      notice = parse(event.detail);
    } catch (error) {
      return;
    }
    if (notice === null || typeof notice !== 'object' || typeof notice.notice !== 'string') return;
    dispatch.call(window, new PageEvent('tallowby:' + notice.notice));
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

Result<Call> decode_call(std::string_view message) {
  nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("command") ||
      !call["command"].is_string()) {
    return Failure{"the call is not a command"};
  }
  std::string name = call["command"].get<std::string>();
  nlohmann::json args = call.value("args", nlohmann::json());
  if (!args.is_null() && !args.is_object()) {
    return Failure{"the arguments of command " + name + " must be an object"};
  }
  return Call{std::move(name), std::move(args)};
}

namespace {

std::string answer(bool resolved, const std::string& value_json) {
  return std::string("{\"resolved\":") + (resolved ? "true" : "false") +
         ",\"value\":" + value_json + "}";
}

}  // namespace

std::string encode_answer(const commands::CommandReply& reply) {
  switch (reply.kind) {
    case commands::CommandReply::Kind::resolved:
      return answer(true, reply.json);
    case commands::CommandReply::Kind::refused:
      return answer(false, reply.json);
    case commands::CommandReply::Kind::not_handled:
      break;
  }
  return refusal_answer("the call was not answered");
}

std::string refusal_answer(const std::string& text) {
  return answer(false, base::json_string(text));
}

std::string thrown_refusal_text(const char* what) {
  if (what == nullptr) return "the call failed";
  return std::string("the call failed: ") + what;
}

std::string notice_message(std::string_view name) {
  return "{\"notice\":" + base::json_string(std::string(name)) + "}";
}

std::string notice_delivery_script(const std::string& message) {
  return "window.dispatchEvent(new CustomEvent('tallowby-bridge-notice', { detail: " +
         base::json_string(message) + " }));";
}

}  // namespace tallowby::shell
