// The call gate: the one check every page message passes before it can reach the
// command table, whatever engine carried it.
#pragma once

#include <string_view>

#include "base/result.h"
#include "shell/protocol.h"

namespace tallowby::shell {

// What `message` asks for, or the refusal text to reply with at once.
//
// Security: a message is honoured only while the view shows the hub's own page on its
// private scheme (`page_address` is the address the engine says the view shows, asked
// when the message arrives, never one the message claims). Under WebView2 this is
// the boundary; under WebKitGTK the isolated script world that holds the message
// handler is a second wall before it. A message that is not text is handed in as
// empty text, which is not a call.
Result<PageMessage> gate_message(std::string_view page_address, std::string_view message);

}  // namespace tallowby::shell
