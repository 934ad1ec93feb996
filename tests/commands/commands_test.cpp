#include "commands/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/reader.h"
#include "snapshot/summary.h"
#include "suite/figures.h"
#include "suite/launcher.h"
#include "suite/registry.h"
#include "support/fixture_db.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby::commands {
namespace {

using Json = nlohmann::json;
using Kind = CommandReply::Kind;
using testing::Sandbox;

// A refusal's JSON value must be exactly its text as a JSON string.
void expect_refused(const CommandReply& reply, const std::string& text, const std::string& call) {
  EXPECT_EQ(reply.kind, Kind::refused) << call;
  EXPECT_EQ(reply.text, text) << call;
  EXPECT_EQ(Json::parse(reply.json, nullptr, false), Json(text)) << call << " -> " << reply.json;
}

TEST(Commands, NamesOutsideTheTableAreNotHandled) {
  Sandbox sandbox;
  sandbox.install_tool("crm");
  const char* names[] = {
      "Get_summary", "get-summary", "getSummary", "GET_SUMMARY", "get_summary ", "open_tool\n",
      "openTool",    "open_urls",   "",           "plugin:x"};
  for (const char* name : names) {
    const CommandReply reply = handle_command(name, Json{{"tool", "crm"}});
    EXPECT_EQ(reply.kind, Kind::not_handled) << name;
  }
  // Even a valid argument object for a real command must not start anything.
  EXPECT_FALSE(std::filesystem::exists(sandbox.marker_path("crm")));
  EXPECT_EQ(not_found_text("getSummary"), "Command getSummary not found");
}

TEST(Commands, RefusesBadArgumentsWithoutRunningTheCommand) {
  Sandbox sandbox;
  sandbox.install_tool("crm");
  const std::string tool_prefix = "invalid args `tool` for command `open_tool`: ";
  const std::string url_prefix = "invalid args `url` for command `open_url`: ";
  struct Case {
    const char* name;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"open_tool", nullptr, tool_prefix + "command open_tool missing required key tool"},
      {"open_tool", Json::object(), tool_prefix + "command open_tool missing required key tool"},
      {"open_tool", Json{{"Tool", "crm"}},
       tool_prefix + "command open_tool missing required key tool"},
      {"open_tool", Json{{"tool", 5}}, tool_prefix + "expected a string, found number 5"},
      {"open_tool", Json{{"tool", 2.5}}, tool_prefix + "expected a string, found number 2.5"},
      {"open_tool", Json{{"tool", -1}}, tool_prefix + "expected a string, found number -1"},
      {"open_tool", Json{{"tool", nullptr}}, tool_prefix + "expected a string, found null"},
      {"open_tool", Json{{"tool", true}}, tool_prefix + "expected a string, found boolean true"},
      {"open_tool", Json{{"tool", Json::array({"crm"})}},
       tool_prefix + "expected a string, found array"},
      {"open_tool", Json{{"tool", Json{{"key", "crm"}}}},
       tool_prefix + "expected a string, found object"},
      {"open_url", Json::object(), url_prefix + "command open_url missing required key url"},
      {"open_url", Json{{"tool", "https://store.tallowby.com/"}},
       url_prefix + "command open_url missing required key url"},
      {"open_url", Json{{"url", false}}, url_prefix + "expected a string, found boolean false"},
      // Not an argument object at all.
      {"open_tool", Json::array({"crm"}),
       "invalid args for command `open_tool`: expected an argument object, found array"},
      {"open_tool", Json("crm"),
       "invalid args for command `open_tool`: expected an argument object, found string"},
      {"open_url", Json(7),
       "invalid args for command `open_url`: expected an argument object, found number 7"},
      {"get_summary", Json::array(),
       "invalid args for command `get_summary`: expected an argument object, found array"},
      {"get_summary", Json(true),
       "invalid args for command `get_summary`: expected an argument object, found boolean true"},
  };
  for (const Case& c : cases) {
    expect_refused(handle_command(c.name, c.args), c.text,
                   std::string(c.name) + " " + c.args.dump());
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.marker_path("crm")));
}

TEST(Commands, GetSummaryIgnoresItsArgumentObject) {
  Sandbox sandbox;
  sandbox.install_tool("quotes");
  auto direct = snapshot::get_summary();
  ASSERT_TRUE(direct.ok()) << direct.error();
  const std::string expected = snapshot::to_json(direct.value());

  for (const Json& args : {Json(nullptr), Json::object(), Json{{"tool", 5}, {"url", nullptr}}}) {
    const CommandReply reply = handle_command("get_summary", args);
    EXPECT_EQ(reply.kind, Kind::resolved) << args.dump();
    EXPECT_EQ(reply.json, expected) << args.dump();
  }
  EXPECT_EQ(Json::parse(expected).at("has_quotes"), true);

  sandbox.clear_data_home();
  expect_refused(handle_command("get_summary", nullptr), "unknown path", "no data home");
}

// The six month objects for `spent` (oldest first), money in zero throughout, named by
// SQLite's local clock as the reader names them.
std::string months_json(const std::vector<std::string>& spent) {
  std::string json = "[";
  for (int k = 5; k >= 0; --k) {
    const std::string month =
        testing::local_date({"start of month", "-" + std::to_string(k) + " months"}).substr(0, 7);
    if (k != 5) json += ',';
    json += R"({"month":")" + month + R"(","money_in":0.0,"spent":)" +
            spent[static_cast<std::size_t>(5 - k)] + "}";
  }
  return json + "]";
}

// The members after the six months, with nothing overdue or due, for a snapshot whose
// last month so far spent `compared_spent` and whose tools gave `currencies`; and the
// tools' cards and the page's needs, which are the registry's and never change with
// the files.
// The last day of last month's span to compare with this month so far.
std::string last_month_through() {
  const int day = std::stoi(testing::local_date().substr(8, 2));
  return std::min(
      testing::local_date({"start of month", "-1 months", "+" + std::to_string(day - 1) + " days"}),
      testing::local_date({"start of month", "-1 days"}));
}

// The tools' cards in card order and the page's needs grouped by page figure, as the
// registry gives them: `"tools":[...],"needs":{...}}`.
std::string cards_and_needs() {
  std::vector<const suite::ToolInfo*> cards;
  for (const suite::ToolInfo& tool : suite::tools()) cards.push_back(&tool);
  std::sort(cards.begin(), cards.end(),
            [](const auto* a, const auto* b) { return a->card.order < b->card.order; });
  nlohmann::ordered_json tools = nlohmann::ordered_json::array();
  for (const suite::ToolInfo* tool : cards) {
    tools.push_back({{"key", tool->key},
                     {"name", tool->name},
                     {"price", tool->card.price},
                     {"create", tool->card.create},
                     {"about", tool->card.about},
                     {"stat",
                      {{"field", tool->card.stat},
                       {"money", tool->card.stat_is_money},
                       {"words", tool->card.stat_words}}}});
  }
  // The needs are the command's own table (checked against the figures below).
  const nlohmann::ordered_json answer =
      nlohmann::ordered_json::parse(handle_command("get_dashboard", nullptr).json, nullptr, false);
  return R"("tools":)" + tools.dump() + R"(,"needs":)" +
         answer.value("needs", nlohmann::ordered_json()).dump() + "}";
}

// Each page figure's needs name a figure its tool gives: a name that matches nothing
// would make a page figure never known as "not tracked" or "not read".
TEST(Commands, EveryNeedNamesAFigureOfItsTool) {
  Sandbox sandbox;
  const Json needs = Json::parse(handle_command("get_dashboard", nullptr).json)["needs"];
  ASSERT_TRUE(needs.is_object() && !needs.empty());
  for (const auto& [page_figure, pairs] : needs.items()) {
    for (const Json& pair : pairs) {
      const std::string tool = pair.at(0);
      const std::string field = pair.at(1);
      const bool known = std::any_of(
          suite::figures().begin(), suite::figures().end(), [&](const suite::Figure& figure) {
            return figure.field == field && (figure.tool == tool || figure.tool.empty());
          });
      EXPECT_TRUE(known && suite::tool_info(tool) != nullptr)
          << page_figure << ": " << tool << " " << field;
    }
  }
}

// Every tool's key but `present`'s, in the suite's order, as a JSON array.
std::string absent_but(std::initializer_list<std::string_view> present) {
  Json keys = Json::array();
  for (const suite::ToolInfo& tool : suite::tools()) {
    if (std::find(present.begin(), present.end(), tool.key) == present.end()) {
      keys.push_back(tool.key);
    }
  }
  return keys.dump();
}

std::string after_months(const std::string& compared_spent, const std::string& currencies) {
  const std::string today = testing::local_date();
  const std::string through = last_month_through();
  return R"(,"overdue_total":0.0,"oldest_overdue_days":null,"due_soon_count":0,)"
         R"("due_soon_total":0.0,"last_month_to_date":{"month":")" +
         through.substr(0, 7) + R"(","through":")" + through + R"(","money_in":0.0,"spent":)" +
         compared_spent + R"(},"currencies":{)" + currencies + R"(},"today":")" + today + R"(",)" +
         cards_and_needs();
}

// The answer without its periods and the year chart's months, whose figures the
// snapshot's tests check against their own statements; here only their shape: five
// periods, each with its two comparisons, every span with its days and two amounts,
// and the months from January two years back through this one.
std::string without_periods(const std::string& json) {
  const Json periods = Json::parse(json, nullptr, false).value("periods", Json());
  std::vector<std::string> names;
  for (const auto& [name, period] : periods.items()) {
    names.push_back(name);
    for (const Json& span :
         {period, period.value("previous", Json()), period.value("year_ago", Json())}) {
      EXPECT_TRUE(span.contains("from") && span.contains("through") && span.contains("money_in") &&
                  span.contains("spent"))
          << name << ": " << span.dump();
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"last_month", "last_year", "month", "quarter", "year"}));
  // The year chart's months: January two years back through this month, oldest first.
  const Json years = Json::parse(json, nullptr, false).value("year_months", Json());
  EXPECT_TRUE(years.is_array() && years.size() >= 25 && years.size() <= 36) << years.dump();
  if (years.is_array() && !years.empty()) {
    EXPECT_EQ(years.front().value("month", ""),
              testing::local_date({"start of year", "-2 years"}).substr(0, 7));
    EXPECT_EQ(years.back().value("month", ""), testing::local_date().substr(0, 7));
    for (const Json& month : years) {
      EXPECT_TRUE(month.contains("money_in") && month.contains("spent")) << month.dump();
    }
  }
  std::string text = json;
  const std::size_t years_from = text.find(R"(,"year_months":)");
  const std::size_t years_to = text.find(R"(,"overdue_total":)");
  if (years_from != std::string::npos && years_to != std::string::npos && years_from < years_to) {
    text = text.substr(0, years_from) + text.substr(years_to);
  }
  const std::size_t from = text.find(R"(,"periods":)");
  const std::size_t to = text.find(R"(,"currencies":)");
  if (from == std::string::npos || to == std::string::npos || to < from) return text;
  return text.substr(0, from) + text.substr(to);
}

TEST(Commands, GetDashboardWrapsTheSummaryWithWhatItKnows) {
  Sandbox sandbox;
  sandbox.install_tool("crm");
  const std::string summary = handle_command("get_summary", nullptr).json;
  const std::string zeros = months_json({"0.0", "0.0", "0.0", "0.0", "0.0", "0.0"});
  for (const Json& args : {Json(nullptr), Json::object(), Json{{"tool", 5}}}) {
    const CommandReply reply = handle_command("get_dashboard", args);
    EXPECT_EQ(reply.kind, Kind::resolved) << args.dump();
    EXPECT_EQ(without_periods(reply.json), R"({"summary":)" + summary +
                                               R"(,"unread":[],"absent":)" + absent_but({}) +
                                               R"(,"months":)" + zeros + after_months("0.0", ""))
        << args.dump();
  }

  testing::write_text_file(sandbox.database_path("invoice"), std::string(2048, '\x02'));
  sandbox.create_database("crm", "CREATE TABLE customers (name TEXT);");
  sandbox.create_database("expenses",
                          "CREATE TABLE expenses (amount, expense_date);"
                          "INSERT INTO expenses VALUES (12.5, date('now','localtime')),"
                          " (100, date('now','localtime','start of month','-1 days')),"
                          " ('1,234.50', date('now','localtime','start of month','-2 months'));");
  const CommandReply reply = handle_command("get_dashboard", nullptr);
  EXPECT_EQ(reply.kind, Kind::resolved);
  EXPECT_EQ(
      without_periods(reply.json),
      R"({"summary":)" + handle_command("get_summary", nullptr).json +
          R"(,"unread":[{"tool":"expenses","reason":"1 amount in its expenses table isn't )"
          R"(a number","code":"not_calculated","fields":["months","periods","year_months"],"file":)" +
          Json(sandbox.database_path("expenses")).dump() +
          // No tool gave the business's name and currency: the first asked lost them.
          R"(},{"tool":"invoice","reason":"the database file )"
          R"(is damaged","code":"damaged","fields":["business_name","currency","paid_month","profit_month",)"
          R"("outstanding","overdue_count","unpaid_count","months","overdue_total",)"
          R"("oldest_overdue_days","due_soon_count","due_soon_total","last_month_to_date",)"
          R"("periods","year_months","receivables","due_next_30","first_dates"],"file":)" +
          Json(sandbox.database_path("invoice")).dump() +
          R"(},{"tool":"crm","reason":"its customers )"
          R"(table has no next_action column","code":"not_tallowby","fields":["followups_due"],"file":)" +
          Json(sandbox.database_path("crm")).dump() +
          R"(}],)"
          R"("absent":)" +
          absent_but({"expenses", "invoice", "crm"}) + R"(,"months":)" +
          months_json({"0.0", "0.0", "0.0", "1.0", "100.0", "12.5"}) +
          // The 100 spent on last month's last day counts only when the span reaches it.
          after_months(last_month_through() == testing::local_date({"start of month", "-1 days"})
                           ? "100.0"
                           : "0.0",
                       ""));

  expect_refused(handle_command("get_dashboard", Json::array()),
                 "invalid args for command `get_dashboard`: expected an argument object, found "
                 "array",
                 "array");
  sandbox.clear_data_home();
  expect_refused(handle_command("get_dashboard", nullptr), "unknown path", "no data home");
}

TEST(Commands, SummaryReportNamesEachUnreadTool) {
  Sandbox sandbox;
  const SummaryReport clean = summary_report();
  EXPECT_EQ(clean.reply.kind, Kind::resolved);
  EXPECT_EQ(clean.reply.json, handle_command("get_summary", nullptr).json);
  EXPECT_TRUE(clean.unread_lines.empty());

  std::vector<std::string> expected;
  for (const suite::ToolInfo& tool : suite::tools()) {
    testing::write_text_file(sandbox.database_path(tool.key), std::string(2048, '\x03'));
    expected.push_back(std::string(tool.name) +
                       " data couldn't be read: the database file is damaged");
  }
  const SummaryReport report = summary_report();
  EXPECT_EQ(report.reply.json, handle_command("get_summary", nullptr).json);
  EXPECT_EQ(report.unread_lines, expected);

  sandbox.clear_data_home();
  const SummaryReport failed = summary_report();
  expect_refused(failed.reply, "unknown path", "no data home");
  EXPECT_TRUE(failed.unread_lines.empty());
}

TEST(Commands, OpenToolResolvesWithNullOrIsRefusedWithTheLaunchersText) {
  Sandbox sandbox;
  sandbox.install_tool("inventory");
  sandbox.install_folder_as_program("crm");

  const CommandReply started =
      handle_command("open_tool", Json{{"tool", "inventory"}, {"extra", Json::array()}});
  EXPECT_EQ(started.kind, Kind::resolved);
  EXPECT_EQ(started.json, "null");
  EXPECT_TRUE(testing::wait_for_file(sandbox.marker_path("inventory")));

  // The key is passed on unchanged: no trimming or case folding makes it match.
  expect_refused(handle_command("open_tool", Json{{"tool", " inventory"}}), "unknown tool", "");
  expect_refused(handle_command("open_tool", Json{{"tool", "Inventory"}}), "unknown tool", "");
  expect_refused(handle_command("open_tool", Json{{"tool", "quotes"}}), "not_installed", "");
  // A system error reaches the page as the launcher gave it: no prefix, no wrapping.
  const CommandReply folder = handle_command("open_tool", Json{{"tool", "crm"}});
  const Result<void> launched = suite::open_tool("crm", ToolStreams::callers);
  ASSERT_FALSE(launched);
  EXPECT_TRUE(testing::is_folder_start_error(launched.error())) << launched.error();
  expect_refused(folder, launched.error(), "a folder at the program location");
}

TEST(Commands, OpenUrlRefusesAddressesOutsideTheAllowedSchemes) {
  for (const char* address : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)"}) {
    expect_refused(handle_command("open_url", Json{{"url", address}}), "url not allowed", address);
  }
}

}  // namespace
}  // namespace tallowby::commands
