// The command table: the only native entry points the page can reach. Plain C++ so
// the window's bridge and tallowby-cli answer every call identically.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/streams.h"

namespace tallowby::commands {

struct CommandReply {
  enum class Kind {
    not_handled,  // the name is not in the table; the caller answers not_found_text
    resolved,     // `json` is the success value (the Summary object, or null)
    refused,      // `json` is the refusal value: a JSON string holding `text`
  };
  Kind kind = Kind::not_handled;
  std::string json;
  std::string text;
};

// The reply that refuses a call with `text`: the one way a refusal is made, whether
// the command, the bridge or the command thread refuses.
CommandReply refusal(std::string text);

// Runs one call synchronously: get_summary, get_dashboard, open_tool or open_url. `args` is the
// call's argument object; a null value stands for "no argument object". Anything that is neither
// null nor an object is refused without running the command.
//
// `stop`, raised from another thread when the answer is no longer wanted (the window
// is closing), ends a running snapshot read at once, even one waiting for a tool's
// lock; its call is then refused with a text nobody sees.
//
// `tool_streams` is what a tool open_tool starts gets as its standard streams: the
// window's own (the default), or the null device for a caller whose standard output is
// its answer (tallowby-cli).
CommandReply handle_command(std::string_view name, const nlohmann::json& args,
                            std::stop_token stop = {},
                            ToolStreams tool_streams = ToolStreams::callers);

// What `tallowby-cli summary` shows: get_summary's reply, and for each tool whose
// database is there but could not be read in full, in registry order, the sentence
// the page shows for it: "<tool name> data couldn't be read: <reason>". With `verbose`,
// for support, SQLite's own account follows where SQLite gave one:
// " (SQLite <extended result code>: <message>)". Any such line makes tallowby-cli's
// status 3: the snapshot printed lacks figures.
struct SummaryReport {
  CommandReply reply;
  std::vector<std::string> unread_lines;
};
SummaryReport summary_report(bool verbose = false);

// True for a command of the table that only reads (get_summary, get_dashboard):
// identical calls of it waiting together may be answered by one run.
bool is_coalescable_read(std::string_view name);

// "Command NAME not found": the refusal for a name outside the table.
std::string not_found_text(std::string_view name);

}  // namespace tallowby::commands
