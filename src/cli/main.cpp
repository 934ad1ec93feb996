// tallowby-cli: answers the hub's commands from a terminal or a script, through the
// same command table the window uses, so it prints exactly what the page would get.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/text.h"
#include "commands/commands.h"
#include "platform/platform.h"

namespace {

using tallowby::commands::CommandReply;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  tallowby-cli summary [--verbose]\n"
    "                                  print the business snapshot as JSON; a tool whose\n"
    "                                  data couldn't be read gets a line on standard error,\n"
    "                                  with --verbose also its file and SQLite's own code\n"
    "                                  and message\n"
    "  tallowby-cli call NAME [ARGS]   run a hub command; ARGS is a JSON object,\n"
    "                                  e.g. '{\"tool\":\"crm\"}'\n"
    "  tallowby-cli --help             show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the command fails, 2 on wrong usage.\n";

int usage_error() {
  std::cerr << kUsage;
  return kExitUsage;
}

// What is wrong with ARGS, on one line before the usage text: the parser's own message
// with its position, or the kind of JSON value given where an object belongs.
int arguments_error(const std::string& problem) {
  std::cerr << "tallowby-cli: ARGS " << problem << '\n';
  return usage_error();
}

// ARGS as a JSON object, or what is wrong with it.
tallowby::Result<nlohmann::json> parse_call_arguments(const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    // what() is "[json.exception.parse_error.N] parse error at line L, column C: ...";
    // the bracketed tag means nothing to a person.
    std::string_view message = error.what();
    if (const auto tag_end = message.find("] "); tag_end != std::string_view::npos) {
      message.remove_prefix(tag_end + 2);
    }
    return tallowby::Failure{"is not valid JSON: " + std::string(message)};
  }
  if (!value.is_object()) {
    const std::string kind = value.type_name();
    const bool vowel = kind.starts_with('a');
    return tallowby::Failure{"must be a JSON object, not " +
                             (value.is_null() ? kind : (vowel ? "an " : "a ") + kind)};
  }
  return value;
}

// The snapshot on standard output exactly as get_summary gives it, so scripts reading
// it see no change; what could not be read goes to standard error, one line per tool.
int summary(bool verbose) {
  const tallowby::commands::SummaryReport report = tallowby::commands::summary_report(verbose);
  if (report.reply.kind == CommandReply::Kind::resolved) {
    std::cout << report.reply.json << '\n' << std::flush;
    for (const std::string& line : report.unread_lines) std::cerr << line << '\n';
    return kExitOk;
  }
  std::cerr << report.reply.text << '\n';
  return kExitRefused;
}

int call(std::string_view name, const nlohmann::json& args) {
  const CommandReply reply = tallowby::commands::handle_command(name, args);
  switch (reply.kind) {
    case CommandReply::Kind::resolved:
      std::cout << reply.json << '\n';
      return kExitOk;
    case CommandReply::Kind::refused:
      std::cout << reply.json << '\n';
      return kExitRefused;
    case CommandReply::Kind::not_handled:
      break;
  }
  std::cout << tallowby::base::json_string(tallowby::commands::not_found_text(name)) << '\n';
  return kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
  // The JSON text must reach a pipe or file byte for byte on every OS.
  tallowby::platform::use_binary_standard_streams();
  const auto arguments = tallowby::platform::command_line_arguments(argc, argv);
  // An argument the system could not give as Unicode can't be a command word, a
  // command name or a JSON object.
  if (!arguments) return usage_error();
  const std::vector<std::string>& args = *arguments;
  const std::size_t count = args.size();
  if (count == 2 && args[1] == "--help") {
    std::cout << kUsage;
    return kExitOk;
  }
  if (count == 2 && args[1] == "summary") return summary(false);
  if (count == 3 && args[1] == "summary" && args[2] == "--verbose") return summary(true);
  if ((count == 3 || count == 4) && args[1] == "call") {
    nlohmann::json call_args = nullptr;
    if (count == 4) {
      auto parsed = parse_call_arguments(args[3]);
      if (!parsed.ok()) return arguments_error(parsed.error());
      call_args = std::move(parsed).value();
    }
    // A command name is echoed in the JSON answer, so it must be valid UTF-8; the
    // page can never send anything else.
    if (!tallowby::base::is_valid_utf8(args[2])) return usage_error();
    return call(args[2], call_args);
  }
  return usage_error();
}
