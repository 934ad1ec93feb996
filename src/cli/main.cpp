// tallowby-cli: answers the hub's commands from a terminal or a script, through the
// same command table the window uses, so it prints exactly what the page would get.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "commands/commands.h"

namespace {

using tallowby::commands::CommandReply;

constexpr int kExitOk = 0;
constexpr int kExitRejected = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  tallowby-cli summary            print the business snapshot as JSON; a tool whose\n"
    "                                  data couldn't be read gets a line on standard error\n"
    "  tallowby-cli call NAME [ARGS]   run a hub command; ARGS is a JSON object,\n"
    "                                  e.g. '{\"tool\":\"crm\"}'\n"
    "  tallowby-cli --help             show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the command fails, 2 on wrong usage.\n";

int usage_error() {
  std::cerr << kUsage;
  return kExitUsage;
}

// The snapshot on standard output exactly as get_summary gives it, so scripts reading
// it see no change; what could not be read goes to standard error, one line per tool.
int summary() {
  const tallowby::commands::SummaryReport report = tallowby::commands::summary_report();
  if (report.reply.kind == CommandReply::Kind::resolved) {
    std::cout << report.reply.json << '\n' << std::flush;
    for (const std::string& line : report.unread_lines) std::cerr << line << '\n';
    return kExitOk;
  }
  std::cerr << report.reply.text << '\n';
  return kExitRejected;
}

int call(std::string_view name, const nlohmann::json& args) {
  const CommandReply reply = tallowby::commands::handle_command(name, args);
  switch (reply.kind) {
    case CommandReply::Kind::resolved:
      std::cout << reply.json << '\n';
      return kExitOk;
    case CommandReply::Kind::rejected:
      std::cout << reply.json << '\n';
      return kExitRejected;
    case CommandReply::Kind::not_handled:
      break;
  }
  std::cout << tallowby::base::json_string(tallowby::commands::not_found_text(name)) << '\n';
  return kExitRejected;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << kUsage;
    return kExitOk;
  }
  if (argc == 2 && std::string_view(argv[1]) == "summary") return summary();
  if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "call") {
    nlohmann::json args = nullptr;
    if (argc == 4) {
      // Parsed without exceptions: malformed text comes back as a discarded value.
      args = nlohmann::json::parse(argv[3], nullptr, /*allow_exceptions=*/false);
      if (!args.is_object()) return usage_error();
    }
    // A command name is echoed in the JSON answer, so it must be valid UTF-8; the
    // page can never send anything else.
    if (!tallowby::base::is_valid_utf8(argv[2])) return usage_error();
    return call(argv[2], args);
  }
  return usage_error();
}
