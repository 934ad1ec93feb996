// Helpers for the snapshot reader's tests, shared by the tests every build runs and
// the POSIX-only ones: snapshots read or failed, the reasons the reader gives, and a
// small suite of healthy databases with every figure set.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "snapshot/reader.h"
#include "snapshot/summary.h"
#include "suite/registry.h"
#include "support/fixture_db.h"
#include "support/sandbox.h"

namespace tallowby::testing::reader {

using snapshot::Dashboard;
using snapshot::get_dashboard;
using snapshot::get_summary;
using snapshot::ReadOptions;
using snapshot::Summary;
using snapshot::to_json;
using snapshot::Unread;

inline Summary summary_or_fail() {
  Result<Summary> result = get_summary();
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? result.value() : Summary{};
}

// Bounds short enough that no test waits out the hub's own lock wait and statement
// bound, yet long enough that a healthy read never meets them.
inline ReadOptions short_bounds() {
  ReadOptions options;
  options.limits.lock_wait = std::chrono::milliseconds(300);
  options.limits.statement_bound = std::chrono::milliseconds(1000);
  return options;
}

inline Dashboard dashboard_or_fail(const ReadOptions& options = {}) {
  Result<Dashboard> result = get_dashboard(options);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? result.value() : Dashboard{};
}

// "tool: reason" per unread tool, one per line, in the order given.
inline std::string unread_text(const Dashboard& dashboard) {
  std::string text;
  for (const Unread& unread : dashboard.unread) {
    if (!text.empty()) text += '\n';
    text += unread.tool + ": " + unread.reason;
  }
  return text;
}

// Every figure the invoice database gives, as `fields` names them.
inline const std::vector<std::string> kAllInvoiceFields = {
    "paid_month",     "profit_month",   "outstanding",        "overdue_count",
    "unpaid_count",   "months",         "overdue_total",      "oldest_overdue_days",
    "due_soon_count", "due_soon_total", "last_month_to_date", "periods",
    "year_months",    "receivables",    "due_next_30",        "first_dates"};

// The reasons the reader gives, as the user reads them.
inline const std::string kDamaged = "the database file is damaged";
inline const std::string kNotTallowby = "the database is not a Tallowby database";
inline const std::string kBusy = "the database is busy (another program is writing to it)";
inline const std::string kNoPermission = "you don't have permission to read it";
inline const std::string kTooSlow = "reading it took too long";
inline const std::string kTooLarge = "a value in it is too large to read";
inline const std::string kNotCalculated = "one of its figures couldn't be calculated";
inline const std::string kOther = "the database couldn't be read";

// A business table without column types, so stored values keep their own type.
inline const std::string kUntypedBusiness =
    "DROP TABLE business; CREATE TABLE business (id INTEGER PRIMARY KEY, name, currency);";

inline std::string business_row(const std::string& name_sql, const std::string& currency_sql) {
  return "INSERT INTO business (id, name, currency) VALUES (1, " + name_sql + ", " + currency_sql +
         ");";
}

// The summary's JSON text and the unread lines, for comparing whole snapshots.
inline std::string describe(const Dashboard& dashboard) {
  return to_json(dashboard.summary) + "\n" + unread_text(dashboard);
}

inline std::string describe_snapshot(const ReadOptions& options = {}) {
  Result<Dashboard> result = get_dashboard(options);
  return result.ok() ? describe(result.value()) : "failed: " + result.error();
}

// A small suite with every figure set, so a case that spoils one database shows which
// figures went and which stayed.
inline void write_healthy_suite(const Sandbox& sandbox) {
  const std::string today = local_date();
  const std::string yesterday = local_date({"-1 day"});
  const std::string tomorrow = local_date({"+1 day"});
  create_tool_db(sandbox, "invoice",
                 business_row("'Inv'", "'EUR'") +
                     "INSERT INTO invoices (total, status, paid_date, due_date) VALUES"
                     " (40, 'paid', '" +
                     today + "', ''), (25, 'sent', NULL, '" + yesterday +
                     "'), (15, 'sent', NULL, ''), (7, 'draft', NULL, '');");
  create_tool_db(sandbox, "expenses",
                 business_row("'Exp'", "'GBP'") +
                     "INSERT INTO expenses (amount, expense_date) VALUES (10, '" + today +
                     "'), (2.5, '" + today + "');");
  create_tool_db(
      sandbox, "quotes",
      business_row("'Quo'", "'NOK'") + "INSERT INTO quotes (status) VALUES ('sent'), ('draft');");
  create_tool_db(sandbox, "inventory",
                 business_row("'Inventory Co'", "'SEK'") +
                     "INSERT INTO inventory (quantity, low_stock, unit_cost) VALUES"
                     " (0, 5, 2.0), (3, 5, 1.5), (10, 5, 1.0);");
  create_tool_db(sandbox, "crm",
                 "INSERT INTO customers (next_action) VALUES ('" + yesterday + "'), ('" + tomorrow +
                     "'), ('');");
  // Any other tool of the suite: its database, with no rows.
  for (const suite::ToolInfo& tool : suite::tools()) {
    if (!std::filesystem::exists(sandbox.database_path(tool.key))) {
      create_tool_db(sandbox, tool.key);
    }
  }
}

// Every tool's key in the suite's order but those in `but`.
inline std::vector<std::string> keys_but(const std::vector<std::string>& but = {}) {
  std::vector<std::string> keys;
  for (const suite::ToolInfo& tool : suite::tools()) {
    if (std::find(but.begin(), but.end(), tool.key) == but.end()) keys.emplace_back(tool.key);
  }
  return keys;
}

// One tool's database replaced by a damaged or foreign one in the healthy suite. The
// snapshot must equal the one without that database, changed by `kept` (the figures
// that could still be read), and name the tool with `reason`.
struct SpoiltCase {
  const char* what;
  std::string tool;
  std::function<void(const Sandbox&, const std::string& path)> make;
  std::string reason;
  std::function<void(Summary&)> kept;
  std::vector<std::string> fields = {};  // what the tool is said not to give
};

inline Summary expected_without(const SpoiltCase& c) {
  Sandbox sandbox;
  write_healthy_suite(sandbox);
  std::filesystem::remove(sandbox.database_path(c.tool));
  Summary expected = dashboard_or_fail().summary;
  c.kept(expected);
  expected.real("profit_month") = expected.real("paid_month") - expected.real("expenses_month");
  return expected;
}

}  // namespace tallowby::testing::reader
