/*
 * Builds the two scripts that join the page to the native side, and reads and writes the texts
 * that pass between them. A call leaves the page as "ID JSON" in a request event, and the relay
 * posts it to the channel; split_relay_text and decode_message take it apart natively. The answer
 * is encoded as JSON, gets its id back from relay_reply and returns in a message event. Page
 * events take the same way back without an id, so a leading '{' tells them from replies.
 */
#include "shell/protocol.h"

#include <cctype>

#include "base/json.h"

namespace tallowby::shell {

namespace {

// The scripts name the bridge's DOM events through these marks, so the names live
// only in protocol.h.
constexpr std::string_view kRequestMark = "@REQUEST_EVENT@";
// Stands between single quotes in both scripts, so its value must not hold a quote or a backslash
// that would change the string.
constexpr std::string_view kMessageMark = "@MESSAGE_EVENT@";
constexpr std::string_view kPrefixMark = "@PAGE_EVENT_PREFIX@";
// Stands in the relay without quotes, so its value is run as a JavaScript expression. A falsy
// result stops the relay before it listens.
constexpr std::string_view kChannelMark = "@CHANNEL@";

// The page's end of the bridge. It has to run before the page's scripts, because it keeps the
// built-ins it uses as it finds them then. The first invoke('x', {a: 1}) sends '1
// {"command":"x","args":{"a":1}}'. A call enters `pending` before it is sent, since dispatching is
// synchronous and the relay may refuse it before send returns. settle removes the call first, so a
// second reply with the same id does nothing. A cancelled request event means the relay took it,
// which is why send negates the result of dispatch.
constexpr std::string_view kBridgeTemplate = R"js((() => {
  'use strict';
  const requestEvent = '@REQUEST_EVENT@';
  const messageEvent = '@MESSAGE_EVENT@';
  const pageEventPrefix = '@PAGE_EVENT_PREFIX@';
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PageCustomEvent = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const pending = new Map();
  let lastId = 0;

  function parsed(text) {
    try {
      const value = parse(text);
      return value !== null && typeof value === 'object' ? value : null;
    } catch (error) {
      return null;
    }
  }

  // An event becomes CustomEvent("tallowby:NAME", {detail}) on window, in this world,
  // where the page's own listeners are.
  function fire(text) {
    const event = parsed(text);
    if (!event || typeof event.event !== 'string') return;
    const detail = 'detail' in event ? event.detail : null;
    dispatch.call(window, new PageCustomEvent(pageEventPrefix + event.event, { detail }));
  }

  function settle(text) {
    const space = text.indexOf(' ');
    const id = Number(text.slice(0, space));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const reply = parsed(text.slice(space + 1));
    if (!reply) {
      call.reject('the Tallowby bridge sent an unreadable reply');
    } else if (reply.resolved === true) {
      call.resolve(reply.value);
    } else {
      call.reject(reply.value);
    }
  }

  listen.call(window, messageEvent, (event) => {
    if (typeof event.detail !== 'string') return;
    if (event.detail.charAt(0) === '{') {
      fire(event.detail);
    } else {
      settle(event.detail);
    }
  });

  function describe(error) {
    try {
      return String(error && error.message ? error.message : error);
    } catch (ignored) {
      return 'unknown error';
    }
  }

  // True when the relay took the text.
  function send(text) {
    return !dispatch.call(window, new PageCustomEvent(requestEvent,
                                                      { detail: text, cancelable: true }));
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
        if (!send(id + ' ' + message)) {
          pending.delete(id);
          reject('the Tallowby bridge is not available');
        }
      } catch (error) {
        pending.delete(id);
        reject('the Tallowby bridge could not send command ' + command + ': ' + describe(error));
      }
    });
  }

  // Once the document's own scripts have run (and added their listeners), the native
  // side repeats the events whose detail the page must know. Id 0 is never a call's.
  if (window === window.top) {
    listen.call(document, 'DOMContentLoaded', () => {
      try {
        send('0 ' + stringify({ ready: true }));
      } catch (ignored) {
      }
    }, { once: true });
  }

  Object.defineProperty(window, 'tallowby', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    enumerable: true,
  });
})();
)js";

// The isolated world's end of the bridge. The channel expression must give an object with `post`
// and `listen`. When post returns a value or a promise, that becomes the reply text, id included;
// when it returns undefined, the reply is expected through the function handed to listen. The test
// for space < 1 drops a text with no space (-1) or an empty id (0) before the event is cancelled,
// so send reports it as not taken.
constexpr std::string_view kRelayTemplate = R"js((() => {
  'use strict';
  const channel = (@CHANNEL@);
  if (!channel) return;  // no native side: the page's calls reject as "not available"
  const requestEvent = '@REQUEST_EVENT@';
  const messageEvent = '@MESSAGE_EVENT@';
  const PageCustomEvent = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  function deliver(text) {
    dispatch.call(window, new PageCustomEvent(messageEvent, { detail: String(text) }));
  }
  function refuse(id, error) {
    let text;
    try {
      text = String(error && error.message || error);
    } catch (ignored) {
      text = 'unknown error';
    }
    deliver(id + ' ' + JSON.stringify({ resolved: false, value: text }));
  }
  EventTarget.prototype.addEventListener.call(window, requestEvent, (event) => {
    if (typeof event.detail !== 'string') return;
    const space = event.detail.indexOf(' ');
    if (space < 1) return;
    const id = event.detail.slice(0, space);
    // Taking the text (cancelling the event) promises the page a reply, so every
    // failure from here on becomes a refusal rather than a call left pending.
    event.preventDefault();
    let sent;
    try {
      sent = channel.post(event.detail);
    } catch (error) {
      refuse(id, error);
      return;
    }
    if (sent !== undefined) Promise.resolve(sent).then(deliver, (error) => refuse(id, error));
  });
  channel.listen(deliver);
})();
)js";

// The search resumes behind the inserted value, so a value that contains the mark is not expanded
// again and the loop ends. The mark must not be empty, as an empty one is found at every position.
void replace_all(std::string& text, std::string_view mark, std::string_view value) {
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
}

std::string with_event_names(std::string_view script) {
  std::string text(script);
  replace_all(text, kRequestMark, kRequestEvent);
  replace_all(text, kMessageMark, kMessageEvent);
  replace_all(text, kPrefixMark, kPageEventPrefix);
  return text;
}

// `value_json` is put in as it is, so it must already be JSON text: "5" gives
// {"resolved":true,"value":5}, while plain words would make the reply unreadable to the page.
std::string reply_text(bool resolved, const std::string& value_json) {
  return std::string("{\"resolved\":") + (resolved ? "true" : "false") +
         ",\"value\":" + value_json + "}";
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The
// language makes that first call sound from several threads at once.
const std::string& page_bridge_script() {
  static const std::string script = with_event_names(kBridgeTemplate);
  return script;
}

// The channel goes in last, so text in it that looks like an event mark is left alone.
std::string relay_script(std::string_view channel) {
  std::string script = with_event_names(kRelayTemplate);
  replace_all(script, kChannelMark, channel);
  return script;
}

// "12 {}" splits into the id "12" and the message "{}"; " {}" and "a1 {}" give nothing. The id
// stays text, so a long run of digits can't overflow. "7 " passes with an empty message, which
// decode_message then refuses.
std::optional<RelayText> split_relay_text(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  for (std::size_t i = 0; i < space; ++i) {
    // isdigit is undefined for negative values, which a plain char may hold for bytes above 127;
    // hence the cast.
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return std::nullopt;
  }
  return RelayText{std::string(text.substr(0, space)), text.substr(space + 1)};
}

Result<PageMessage> decode_message(std::string_view message) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends in
  // the "not a command" failure.
  nlohmann::json value = nlohmann::json::parse(message, nullptr, false);
  // Ready is recognised only as the sole key with the boolean true. {"ready":true,"command":"x"}
  // has two keys and is read as a call.
  if (value.is_object() && value.size() == 1 && value.contains("ready") && value["ready"] == true) {
    return PageMessage{PageMessage::Kind::ready, {}};
  }
  if (value.is_discarded() || !value.is_object() || !value.contains("command") ||
      !value["command"].is_string()) {
    return Failure{"the call is not a command"};
  }
  std::string name = value["command"].get<std::string>();
  // Missing arguments become null, the same as those the page sends for a call without any. An
  // array or a bare value is refused here as well as in the page's script, so a command gets an
  // object or null.
  nlohmann::json args = value.value("args", nlohmann::json());
  if (!args.is_null() && !args.is_object()) {
    return Failure{"the arguments of command " + name + " must be an object"};
  }
  return PageMessage{PageMessage::Kind::call, Call{std::move(name), std::move(args)}};
}

std::string encode_reply(const commands::CommandReply& reply) {
  switch (reply.kind) {
    case commands::CommandReply::Kind::resolved:
      return reply_text(true, reply.json);
    case commands::CommandReply::Kind::refused:
      return reply_text(false, reply.json);
    case commands::CommandReply::Kind::not_handled:
      // Leaves the switch for the refusal below, so the page's promise is rejected instead of
      // waiting for ever.
      break;
  }
  return refusal_reply("the call got no reply");
}

// Takes plain words, not JSON: json_string quotes them before they go into the reply.
std::string refusal_reply(const std::string& text) {
  return reply_text(false, base::json_string(text));
}

// The page splits at the first space, so spaces inside the JSON do no harm. The id must be the one
// the call came with, or settle finds no pending call and drops the reply.
std::string relay_reply(std::string_view id, const std::string& reply) {
  return std::string(id) + ' ' + reply;
}

std::string thrown_refusal_text(const char* what) {
  // Appending a null pointer to a string is undefined, so it is answered before the text is built.
  if (what == nullptr) return "the call failed";
  return std::string("the call failed: ") + what;
}

// Without a detail the key is left out, and the page's script then fires the event with a null
// detail. The text must go on starting with '{', with no space or id before it, or the page would
// take it for a reply.
std::string encode_event(std::string_view name, const std::optional<nlohmann::json>& detail) {
  std::string text = "{\"event\":" + base::json_string(std::string(name));
  if (detail) {
    // Text no JSON writer accepts is replaced rather than thrown: an event is sent
    // from threads where nothing may unwind.
    text += ",\"detail\":" + detail->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return text + "}";
}

// json_string makes the text a quoted, escaped JavaScript literal, so quotes in a reply such as 3
// {"resolved":true,"value":5} can't end it early. The detail arrives as a string, the one type the
// page's listener accepts, and is parsed there.
std::string delivery_script(const std::string& text) {
  return "window.dispatchEvent(new CustomEvent('" + std::string(kMessageEvent) +
         "', { detail: " + base::json_string(text) + " }));";
}

}  // namespace tallowby::shell
