// The bridge protocol between the hub's page and the native side, the same for every
// web-view engine: the page-side scripts, the texts that travel between them and the
// native side, and the bridge's own refusal texts.
//
// Inside the page two scripts meet through DOM events on window whose detail is a
// string. The bridge script (page's world) defines window.tallowby.core.invoke and
// sends "ID MESSAGE" on kRequestEvent; the relay (an isolated world where the engine
// has one) takes it by cancelling the event and posts the same text to the native
// side through the engine's channel. Everything the native side sends back reaches
// the bridge script as the detail of kMessageEvent.
//
// The texts, each one line:
//   page -> native   "ID MESSAGE", MESSAGE being a call {"command":NAME,"args":OBJECT|null}
//                    or the document's {"ready":true} once its scripts have run
//   native -> page   "ID REPLY", REPLY {"resolved":true,"value":VALUE} or
//                    {"resolved":false,"value":TEXT}; or an event
//                    {"event":NAME} / {"event":NAME,"detail":VALUE}, which the bridge
//                    script fires as CustomEvent("tallowby:NAME", {detail}) on window.
// A reply starts with a digit and an event with "{", so one channel carries both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/commands.h"

namespace tallowby::shell {

// The DOM events the two page-side scripts meet through.
inline constexpr std::string_view kRequestEvent = "tallowby-bridge-request";
inline constexpr std::string_view kMessageEvent = "tallowby-bridge-message";
// What the page's own listeners hear: kPageEventPrefix + the event's name.
inline constexpr std::string_view kPageEventPrefix = "tallowby:";

// The events the native side sends the page.
// A tool's files changed: read the dashboard again. No detail.
inline constexpr std::string_view kChangedEvent = "changed";
// Which tools' updates fall back to a periodic check: {"slower": [KEY, ...]}.
inline constexpr std::string_view kWatchingEvent = "watching";

// One page call as the bridge decoded it.
struct Call {
  std::string name;
  nlohmann::json args;  // null stands for "no argument object"
};

// What one page message asks for.
struct PageMessage {
  enum class Kind {
    call,   // run `call`
    ready,  // a new document of the hub's page has run its scripts
  };
  Kind kind = Kind::call;
  Call call;
};

// Runs in the page's world before its first script and defines
// window.tallowby.core.invoke(command, args). Every call settles exactly once:
// arguments that can't travel as JSON, and a missing native side, reject at once.
const std::string& page_bridge_script();

// The relay between the bridge script and the engine's channel. `channel` is a
// JavaScript expression, the engine's one hook: it yields null when the engine offers
// no channel, else an object with post(text), which sends a text to the native side
// and may return a promise of the text that answers it, and listen(receive), which
// calls receive(text) for every text the native side sends on its own.
std::string relay_script(std::string_view channel);

// A relay text split into the caller's id and the message it carries, or nullopt
// when the text has no id (such a text is dropped: nobody waits for its reply).
struct RelayText {
  std::string id;
  std::string_view message;
};
std::optional<RelayText> split_relay_text(std::string_view text);

// What a message asks for, or the refusal text for one that is neither a call (a
// JSON object with a text "command", "args" null or an object) nor the ready mark.
Result<PageMessage> decode_message(std::string_view message);

// The reply text for a command's reply. A reply the table did not handle never
// reaches the page unrouted; if one does, it is a refusal rather than no reply.
std::string encode_reply(const commands::CommandReply& reply);

// The reply text that refuses a call with `text`.
std::string refusal_reply(const std::string& text);

// The relay text that carries `reply` back to the call `id`.
std::string relay_reply(std::string_view id, const std::string& reply);

// The refusal text for a call that threw: `what` is the exception's text, or null
// when it carried none.
std::string thrown_refusal_text(const char* what);

// The text of event `name` with its detail, if any.
std::string encode_event(std::string_view name, const std::optional<nlohmann::json>& detail);

// A script that hands `text` (a reply or an event) to the bridge script, for an
// engine that delivers by running script. It may run in the page's world or in any
// isolated world of the same page, since DOM events cross worlds; run it in the top
// frame of the hub's page only.
std::string delivery_script(const std::string& text);

}  // namespace tallowby::shell
