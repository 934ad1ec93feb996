// Runs the built tallowby-cli as a separate process against a sandbox data home.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "identity/identity.h"
#include "suite/registry.h"
#include "support/fixture_db.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby {
namespace {

using testing::Sandbox;

struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The CLI inherits this process's environment, so the sandbox's roots.
CliRun run_cli(const Sandbox& sandbox, const std::vector<std::string>& arguments,
               const testing::RunStreams& streams = {}) {
  const std::string out_path = sandbox.root() + "/cli.out";
  const std::string err_path = sandbox.root() + "/cli.err";
  CliRun run;
  run.exit_code = testing::run_program(TALLOWBY_CLI_PATH, arguments, out_path, err_path, streams);
  if (run.exit_code == -1) ADD_FAILURE() << "could not run " << TALLOWBY_CLI_PATH;
  run.out = testing::read_text_file(out_path).value_or("<unreadable>");
  run.err = testing::read_text_file(err_path).value_or("<unreadable>");
  return run;
}

std::string summary_json() {
  return commands::handle_command("get_summary", nullptr).json;
}

TEST(Cli, SummaryPrintsTheSnapshotOrFails) {
  Sandbox sandbox;
  sandbox.install_tool("expenses");
  const std::string expected = summary_json();
  ASSERT_EQ(expected.front(), '{');

  CliRun run = run_cli(sandbox, {"summary"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, expected + "\n");
  EXPECT_EQ(run.err, "");

  run = run_cli(sandbox, {"call", "get_summary"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, expected + "\n");

  sandbox.clear_data_home();
  run = run_cli(sandbox, {"summary"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "unknown path\n");
}

TEST(Cli, SummaryNamesWhatCouldNotBeReadOnStandardError) {
  Sandbox sandbox;
  testing::write_text_file(sandbox.database_path("invoice"), std::string(4096, '\x04'));
  testing::write_text_file(sandbox.database_path("quotes"), "");
  sandbox.create_database("crm", "CREATE TABLE customers (name TEXT);");
  const std::string expected = summary_json();

  // The snapshot is printed all the same; the status says that figures are missing.
  CliRun run = run_cli(sandbox, {"summary"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, expected + "\n");
  EXPECT_EQ(run.err,
            "Invoice data couldn't be read: the database file is damaged\n"
            "Quotes data couldn't be read: it has no quotes table\n"
            "CRM data couldn't be read: its customers table has no next_action column\n");

  // For support: the file, and SQLite's own code and message beside each reason; the
  // output the same.
  run = run_cli(sandbox, {"summary", "--verbose"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, expected + "\n");
  EXPECT_EQ(run.err,
            "Invoice data couldn't be read: the database file is damaged (" +
                sandbox.database_path("invoice") +
                "; SQLite 26: file is not a database)\n"
                "Quotes data couldn't be read: it has no quotes table (" +
                sandbox.database_path("quotes") +
                "; SQLite 1: no such table: quotes)\n"
                "CRM data couldn't be read: its customers table has no next_action column (" +
                sandbox.database_path("crm") + "; SQLite 1: no such column: next_action)\n");

  // Everything the window gets, through the same command table.
  run = run_cli(sandbox, {"call", "get_dashboard"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, commands::handle_command("get_dashboard", nullptr).json + "\n");
  EXPECT_NE(run.out.find(R"(,"unread":[{"tool":"invoice","reason":"the database file is damaged",)"
                         R"("code":"damaged","fields":["business_name","currency","paid_month",)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(R"({"tool":"quotes","reason":"it has no quotes table",)"
                         R"("code":"not_tallowby","fields":["open_quotes"],"file":)"),
            std::string::npos)
      << run.out;
  // Every tool but the three whose databases are there is absent.
  nlohmann::json absent = nlohmann::json::array();
  for (const suite::ToolInfo& tool : suite::tools()) {
    if (tool.key != "invoice" && tool.key != "quotes" && tool.key != "crm") {
      absent.push_back(tool.key);
    }
  }
  EXPECT_NE(run.out.find(R"(],"absent":)" + absent.dump() + R"(,"months":[{"month":")"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(Cli, CallAnswersLikeThePage) {
  Sandbox sandbox;
  sandbox.install_tool("crm");
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
      {{"call", "open_tool", R"({"tool":"crm"})"}, 0, "null\n"},
      {{"call", "open_tool", R"({"tool":"Crm"})"}, 1, "\"unknown tool\"\n"},
      // Arguments outside ASCII arrive intact (on Windows as UTF-16, then UTF-8).
      {{"call", "open_tool", R"({"tool":"é"})"}, 1, "\"unknown tool\"\n"},
      {{"call", "Ωpen_tool"}, 1, "\"Command Ωpen_tool not found\"\n"},
      {{"call", "open_tool", R"({"tool":5})"},
       1,
       "\"invalid args `tool` for command `open_tool`: expected a string, found number 5\"\n"},
      {{"call", "open_tool"},
       1,
       "\"invalid args `tool` for command `open_tool`: command open_tool missing required key "
       "tool\"\n"},
      {{"call", "open_url", R"({"url":"file:///etc/passwd"})"}, 1, "\"url not allowed\"\n"},
      {{"call", "getSummary", "{}"}, 1, "\"Command getSummary not found\"\n"},
      {{"call", "say \"hi\""}, 1, "\"Command say \\\"hi\\\" not found\"\n"},
  };
  for (const Case& c : cases) {
    const CliRun run = run_cli(sandbox, c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments[1];
    EXPECT_EQ(run.out, c.out) << c.arguments[1];
    EXPECT_EQ(run.err, "") << c.arguments[1];
  }
  EXPECT_TRUE(testing::wait_for_file(sandbox.marker_path("crm")));
}

TEST(Cli, WrongUsageGetsTheUsageText) {
  Sandbox sandbox;
  const std::vector<std::string> wrong[] = {
      {},
      {"summry"},
      {"summary", "extra"},
      {"summary", "--verbose", "extra"},
      {"--verbose", "summary"},
      {"call"},
      {"call", "open_tool", "[\"crm\"]"},
      {"call", "open_tool", "null"},
      {"call", "open_tool", "{\"tool\":"},
      {"call", "open_tool", "{}", "more"},
      {"--help", "summary"},
      {"-h", "call"},
      {"--version", "summary"},
      {"-v"},
      {"-H"},
      {"--Version"},
      // Could not be echoed as JSON text (on Windows it arrives as a lone surrogate).
      {"call", "bad\xffname"},
  };
  for (const auto& arguments : wrong) {
    const CliRun run = run_cli(sandbox, arguments);
    const std::string shown = arguments.empty() ? "<none>" : arguments.back();
    EXPECT_EQ(run.exit_code, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_NE(run.err.find("Usage:"), std::string::npos) << shown;
  }
}

// What scripts rely on, each case with its status and both streams: the help (also as
// -h) names every command, what it gives and every status; --version prints the
// version; summary prints the record even when figures are missing, and says so with
// status 3, where the page's own get_summary stays 0; a tool that call open_tool starts
// writes into neither of the CLI's streams, so the answer stays pure JSON; and a CLI
// started with standard output closed runs nothing and fails, whatever the command.
TEST(Cli, AnswersAsScriptsExpect) {
  Sandbox sandbox;
  testing::write_text_file(sandbox.database_path("invoice"), std::string(4096, '\x04'));
  sandbox.install_tool("crm");
  sandbox.environment().set("TALLOWBY_PROBE_TALK", "1");
  const std::string snapshot = summary_json() + "\n";
  const std::string unread = "Invoice data couldn't be read: the database file is damaged\n";
  const std::string help = run_cli(sandbox, {"--help"}).out;
  const std::string no_output = "tallowby-cli: standard output could not be written: ";
  const std::string open_crm = R"({"tool":"crm"})";

  const struct Case {
    std::vector<std::string> arguments;
    bool output_closed;
    int exit_code;
    std::string out;
    std::string err;  // for a closed output, how it begins: the system's words differ
    bool starts_crm;  // waits for the tool and reads both streams again after it wrote
  } cases[] = {
      {{"--help"}, false, 0, help, "", false},
      {{"-h"}, false, 0, help, "", false},
      {{"--version"},
       false,
       0,
       "tallowby-cli " + std::string(identity::kVersion) + "\n",
       "",
       false},
      {{"summary"}, false, 3, snapshot, unread, false},
      {{"call", "get_summary"}, false, 0, snapshot, "", false},
      {{"call", "open_tool", open_crm}, false, 0, "null\n", "", true},
      {{"--help"}, true, 1, "", no_output, false},
      {{"--version"}, true, 1, "", no_output, false},
      {{"summary"}, true, 1, "", no_output, false},
      {{"call", "get_dashboard"}, true, 1, "", no_output, false},
      {{"call", "open_tool", open_crm}, true, 1, "", no_output, false},
  };
  for (const Case& c : cases) {
    const std::string shown = c.arguments.back() + (c.output_closed ? " (output closed)" : "");
    std::filesystem::remove(sandbox.marker_path("crm"));
    CliRun run = run_cli(sandbox, c.arguments, {.closed = c.output_closed ? 1 : -1});
    if (c.starts_crm) {
      ASSERT_TRUE(testing::wait_for_file(sandbox.marker_path("crm"))) << shown;
      run.out = testing::read_text_file(sandbox.root() + "/cli.out").value_or("<unreadable>");
      run.err = testing::read_text_file(sandbox.root() + "/cli.err").value_or("<unreadable>");
    }
    EXPECT_EQ(run.exit_code, c.exit_code) << shown;
    EXPECT_EQ(run.out, c.out) << shown;
    if (c.output_closed) {
      EXPECT_TRUE(run.err.starts_with(c.err) && run.err.find('\n') == run.err.size() - 1)
          << shown << ": " << run.err;
      // Nothing was done that the script can't learn of.
      EXPECT_FALSE(std::filesystem::exists(sandbox.marker_path("crm"))) << shown;
    } else {
      EXPECT_EQ(run.err, c.err) << shown;
    }
  }

  // The help names every command, what may be given to open_tool, and every status.
  for (const std::string_view named :
       {"tallowby-cli summary [--verbose]", "tallowby-cli call NAME [ARGS]", "get_summary",
        "get_dashboard", "open_tool", "open_url", "--help", "-h", "--version",
        "Exit status:", "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "}) {
    EXPECT_NE(help.find(named), std::string::npos) << named;
  }
  for (const suite::ToolInfo& tool : suite::tools()) {
    EXPECT_NE(help.find(tool.key), std::string::npos) << tool.key;
  }
}

// ARGS that isn't a JSON object is named on the first line, with the parser's position
// and message where it isn't JSON at all, before the usage text.
TEST(Cli, ArgumentsThatAreNoObjectAreExplained) {
  Sandbox sandbox;
  const struct {
    const char* args;
    const char* first_line;
  } cases[] = {
      {"{bad",
       "tallowby-cli: ARGS is not valid JSON: parse error at line 1, column 2: syntax error "
       "while parsing object key - invalid literal; last read: '{b'; expected string literal"},
      {"",
       "tallowby-cli: ARGS is not valid JSON: parse error at line 1, column 1: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"{\"tool\":\"crm\"}\n}",
       "tallowby-cli: ARGS is not valid JSON: parse error at line 2, column 1: syntax error "
       "while parsing value - unexpected '}'; expected end of input"},
      {"[\"crm\"]", "tallowby-cli: ARGS must be a JSON object, not an array"},
      {"\"crm\"", "tallowby-cli: ARGS must be a JSON object, not a string"},
      {"5", "tallowby-cli: ARGS must be a JSON object, not a number"},
      {"null", "tallowby-cli: ARGS must be a JSON object, not null"},
      // Valid JSON, but beyond a double's range: named, not a crash.
      {R"({"a":1e999})",
       "tallowby-cli: ARGS holds a number out of range: number overflow "
       "parsing '1e999'"},
      {R"({"a":[-1E+400]})",
       "tallowby-cli: ARGS holds a number out of range: number overflow "
       "parsing '-1E+400'"},
  };
  for (const auto& c : cases) {
    const CliRun run = run_cli(sandbox, {"call", "open_tool", c.args});
    EXPECT_EQ(run.exit_code, 2) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line) << c.args;
    EXPECT_TRUE(run.err.substr(run.err.find('\n') + 1).starts_with("Usage:")) << c.args;
  }
}

// A program started with a standard stream closed reads the same figures: no database
// gets the free low descriptor (which SQLite refuses), so nothing reads as unopenable.
TEST(Cli, ClosedStandardStreamsReadAsNormal) {
  Sandbox sandbox;
  testing::create_tool_db(sandbox, "expenses",
                          "INSERT INTO business VALUES (1, 'Fern Bakery', 'EUR');"
                          "INSERT INTO expenses (amount, expense_date)"
                          " VALUES (12.5, date('now','localtime'));");
  const std::string expected = summary_json();
  ASSERT_NE(expected.find(R"("expenses_month":12.5)"), std::string::npos) << expected;

  for (int closed = 0; closed <= 2; ++closed) {
    for (const char* command : {"summary", "call"}) {
      const std::vector<std::string> arguments =
          command == std::string("summary") ? std::vector<std::string>{"summary"}
                                            : std::vector<std::string>{"call", "get_summary"};
      const CliRun run = run_cli(sandbox, arguments, {.closed = closed});
      // No tool is named as unreadable: nothing got a low descriptor SQLite refuses.
      EXPECT_EQ(run.err.find("couldn't be read"), std::string::npos) << closed << ' ' << command;
      if (closed == 1) {
        // Nowhere to answer: never a silent success with the answer lost (see
        // AnswersAsScriptsExpect).
        EXPECT_EQ(run.exit_code, 1) << command;
        EXPECT_TRUE(run.err.starts_with("tallowby-cli: standard output could not be written"))
            << run.err;
        continue;
      }
      EXPECT_EQ(run.exit_code, 0) << closed << ' ' << command;
      EXPECT_EQ(run.out, expected + "\n") << closed << ' ' << command;
      EXPECT_EQ(run.err, "") << closed << ' ' << command;
    }
  }
}

// Output that never arrived is no success: a write that fails (here on a descriptor open
// only for reading, as on a full disk) is named on standard error with status 1, what
// the command answered notwithstanding.
TEST(Cli, OutputThatCannotBeWrittenFails) {
  Sandbox sandbox;
  const std::vector<std::string> cases[] = {
      {"summary"},
      {"call", "get_dashboard"},               // more than one buffer of output
      {"call", "open_url", R"({"url":"x"})"},  // refused: still 1, and said why
      {"--help"},
      {"--version"},
  };
  for (const auto& arguments : cases) {
    const CliRun run = run_cli(sandbox, arguments, {.output_refuses_writes = true});
    EXPECT_EQ(run.exit_code, 1) << arguments.back();
    EXPECT_EQ(run.out, "") << arguments.back();
    EXPECT_TRUE(run.err.starts_with("tallowby-cli: standard output could not be written: "))
        << arguments.back() << ": " << run.err;
    EXPECT_TRUE(run.err.ends_with(")\n")) << run.err;
  }
}

}  // namespace
}  // namespace tallowby
