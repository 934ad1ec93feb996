// The bridge protocol between the hub's page and the native side, the same for every
// web-view engine: the page-side bridge script, the wire format of calls, answers and
// notices, and the refusal texts of the bridge itself.
//
// On the wire every message is one JSON text:
//   call    page -> native  {"command":NAME,"args":OBJECT|null}
//   answer  native -> page  {"resolved":true,"value":VALUE} or {"resolved":false,"value":TEXT}
//   notice  native -> page  {"notice":NAME}
// Inside the page the bridge script and a backend's relay meet through DOM events on
// window whose detail is a string: "tallowby-bridge-request" carries "ID CALL" (the
// relay cancels the event to say it took the call), "tallowby-bridge-reply" carries
// "ID ANSWER", and "tallowby-bridge-notice" carries a notice, which the bridge script
// turns into the plain event "tallowby:NAME" on window in the page's own world.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/commands.h"

namespace tallowby::shell {

// One page call as the bridge decoded it.
struct Call {
  std::string name;
  nlohmann::json args;  // null stands for "no argument object"
};

// Runs in the page's world before its first script and defines
// window.tallowby.core.invoke(command, args). Every call settles exactly once:
// arguments that can't travel as JSON, and a missing native side, reject at once.
extern const std::string_view kPageBridgeScript;

// The call a message names, or the refusal text for a message that is not a call
// (not a JSON object with a text "command", or with "args" neither null nor an object).
Result<Call> decode_call(std::string_view message);

// The answer for a command's reply. A reply the table did not handle never reaches
// the page unrouted; if one does, it is refused rather than left unanswered.
std::string encode_answer(const commands::CommandReply& reply);

// The answer that refuses a call with `text`.
std::string refusal_answer(const std::string& text);

// The refusal text for a call that threw: `what` is the exception's text, or null
// when it carried none.
std::string thrown_refusal_text(const char* what);

// The notice named `name` ("changed") on the wire.
std::string notice_message(std::string_view name);

// A script that hands `message` (a notice on the wire) to the page-side bridge
// script. It may run in the page's world or in any isolated world of the same page,
// since DOM events cross worlds; run it in the top frame of the hub's page only.
std::string notice_delivery_script(const std::string& message);

}  // namespace tallowby::shell
