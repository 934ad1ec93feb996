// tallowby-cli: answers the hub's commands from a terminal or a script, through the
// same command table the window uses, so it prints exactly what the page would get.
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/text.h"
#include "commands/commands.h"
#include "identity/identity.h"
#include "platform/platform.h"
#include "suite/registry.h"

namespace {

using tallowby::commands::CommandReply;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnread = 3;

// The help: every command with what it gives, then the exit statuses. Also the usage
// text that follows a wrong command line on standard error.
std::string usage_text() {
  std::string keys;
  for (const tallowby::suite::ToolInfo& tool : tallowby::suite::tools()) {
    keys += (keys.empty() ? "" : ", ") + std::string(tool.key);
  }
  return "Usage:\n"
         "  tallowby-cli summary [--verbose]\n"
         "      Print the business snapshot as one JSON object (what get_summary gives).\n"
         "      Each tool whose data couldn't be read in full gets a line on standard\n"
         "      error, with --verbose also its file and SQLite's own code and message;\n"
         "      the snapshot is still printed, and the exit status is 3.\n"
         "  tallowby-cli call NAME [ARGS]\n"
         "      Run one of the window's commands, ARGS being a JSON object, and print its\n"
         "      answer as JSON; a refusal is printed as a JSON string (status 1):\n"
         "        get_summary     the business snapshot, as summary prints it (status 0\n"
         "                        even when some figures couldn't be read)\n"
         "        get_dashboard   everything the window shows: the snapshot, the tools\n"
         "                        whose data couldn't be read and why, the months, the\n"
         "                        periods, the tools\n"
         "        open_tool       start an installed tool with the null device as its\n"
         "                        standard input, output and error, e.g.\n"
         "                        '{\"tool\":\"crm\"}'; prints null. The tools:\n"
         "                        " +
         keys +
         "\n"
         "        open_url        open a web, mail or telephone address in the default\n"
         "                        handler, e.g. '{\"url\":\"https://example.com/\"}'; prints\n"
         "                        null\n"
         "  tallowby-cli --help | -h\n"
         "      Show this text.\n"
         "  tallowby-cli --version\n"
         "      Print the version.\n"
         "\n"
         "Exit status:\n"
         "  0  success\n"
         "  1  the command failed or was refused, or standard output could not be\n"
         "     written (a full disk, or closed when tallowby-cli started)\n"
         "  2  wrong usage\n"
         "  3  summary printed the snapshot, but some figures couldn't be read\n";
}

// Standard output, written through stdio so that a failed or short write is seen: the
// first failure is kept, and main() turns it into a message and status 1 instead of
// reporting success for output that never arrived (a full disk, a closed pipe).
std::optional<std::string> output_failure;

void print(std::string_view text) {
  if (output_failure) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    const int error = errno;
    output_failure = tallowby::platform::errno_text(error);
  }
}

int usage_error() {
  std::cerr << usage_text();
  return kExitUsage;
}

// What is wrong with ARGS, on one line before the usage text: the parser's own message
// with its position, or the kind of JSON value given where an object belongs.
int arguments_error(const std::string& problem) {
  std::cerr << "tallowby-cli: ARGS " << problem << '\n';
  return usage_error();
}

// The parser's message without its tag: what() is "[json.exception.parse_error.N]
// parse error at line L, column C: ..." and the bracketed tag means nothing to a person.
std::string without_tag(std::string_view message) {
  if (const auto tag_end = message.find("] "); tag_end != std::string_view::npos) {
    message.remove_prefix(tag_end + 2);
  }
  return std::string(message);
}

// ARGS as a JSON object, or what is wrong with it.
tallowby::Result<nlohmann::json> parse_call_arguments(const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    return tallowby::Failure{"is not valid JSON: " + without_tag(error.what())};
  } catch (const nlohmann::json::out_of_range& error) {
    // A number beyond a double's range ("1e999") is valid JSON that no command could
    // be given: wrong usage, not a crash.
    return tallowby::Failure{"holds a number out of range: " + without_tag(error.what())};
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
// it see no change; what could not be read goes to standard error, one line per tool,
// and the status says that figures are missing, so that a script checking only the
// status never takes a figure that wasn't read for a zero.
int summary(bool verbose) {
  const tallowby::commands::SummaryReport report = tallowby::commands::summary_report(verbose);
  if (report.reply.kind == CommandReply::Kind::resolved) {
    print(report.reply.json + '\n');
    for (const std::string& line : report.unread_lines) std::cerr << line << '\n';
    return report.unread_lines.empty() ? kExitOk : kExitUnread;
  }
  std::cerr << report.reply.text << '\n';
  return kExitRefused;
}

int call(std::string_view name, const nlohmann::json& args) {
  // A started tool's own messages must not end up inside the JSON answer (`> file`), and
  // it must hold none of the caller's pipes or terminal: it gets the null device.
  const CommandReply reply =
      tallowby::commands::handle_command(name, args, {}, tallowby::ToolStreams::null_device);
  switch (reply.kind) {
    case CommandReply::Kind::resolved:
      print(reply.json + '\n');
      return kExitOk;
    case CommandReply::Kind::refused:
      print(reply.json + '\n');
      return kExitRefused;
    case CommandReply::Kind::not_handled:
      break;
  }
  print(tallowby::base::json_string(tallowby::commands::not_found_text(name)) + '\n');
  return kExitRefused;
}

// The command a command line names, or the status of wrong usage once that has been
// explained on standard error.
using Command = std::function<int()>;
std::variant<Command, int> command_for(const std::vector<std::string>& args) {
  const std::size_t count = args.size();
  if (count == 2 && (args[1] == "--help" || args[1] == "-h")) {
    return [] {
      print(usage_text());
      return kExitOk;
    };
  }
  if (count == 2 && args[1] == "--version") {
    return [] {
      print("tallowby-cli " + std::string(tallowby::identity::kVersion) + '\n');
      return kExitOk;
    };
  }
  if (count == 2 && args[1] == "summary") return [] { return summary(false); };
  if (count == 3 && args[1] == "summary" && args[2] == "--verbose") {
    return [] { return summary(true); };
  }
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
    return [name = args[2], call_args = std::move(call_args)] { return call(name, call_args); };
  }
  return usage_error();
}

int run(int argc, char** argv, bool output_closed_at_start) {
  const auto arguments = tallowby::platform::command_line_arguments(argc, argv);
  // An argument the system could not give as Unicode can't be a command word, a
  // command name or a JSON object.
  if (!arguments) return usage_error();
  auto command = command_for(*arguments);
  if (const int* status = std::get_if<int>(&command)) return *status;
  // Every command answers on standard output. Started with it closed (the null device
  // holds its place, see main), none is run: its answer would be lost, and a tool
  // started or an address opened that the script can't learn of would be done again.
  if (output_closed_at_start) {
    output_failure = "it was closed when tallowby-cli started";
    return kExitRefused;
  }
  return std::get<Command>(command)();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file, so that no database gets descriptor 0, 1 or 2.
  const tallowby::platform::ClosedStreams closed_at_start =
      tallowby::platform::open_null_on_closed_standard_streams();
  // The JSON text must reach a pipe or file byte for byte on every OS.
  tallowby::platform::use_binary_standard_streams();
  const int status = run(argc, argv, closed_at_start.output);
  if (!output_failure) {
    if (auto closed = tallowby::platform::close_standard_output(); !closed.ok()) {
      output_failure = closed.error();
    }
  }
  if (output_failure) {
    std::cerr << "tallowby-cli: standard output could not be written: " << *output_failure << '\n';
    return kExitRefused;
  }
  return status;
}
