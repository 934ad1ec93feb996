// Reads the tools' SQLite databases, read-only, into a Summary, and says which of
// them exist but could not be read in full.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "snapshot/summary.h"
#include "snapshot/tool_db.h"

namespace tallowby::snapshot {

struct ReadOptions {
  Limits limits;
  // For tests only: called with the tool's key before each tool database is opened,
  // e.g. to move SQLite's clock between two databases' reads.
  std::function<void(std::string_view key)> before_database;
  // Raised when the answer is no longer wanted (the window is closing): the read stops
  // at once, a lock wait wakes and a running statement is interrupted, and the call
  // fails with kStopped.
  std::stop_token stop;
};

// What a stopped read fails with. Nobody sees it: whoever stopped the read has gone.
inline constexpr std::string_view kStopped = "the read was stopped";

// A tool whose database could not be read in full.
struct Unread {
  std::string tool;                 // the registry key
  std::string reason;               // a short lower-case phrase for people, no full stop
  std::string code;                 // the reason's stable code (snapshot/reasons.h)
  std::vector<std::string> fields;  // what it could not give, never empty: business_name and
                                    // currency, the Summary's figures in Summary order, then
                                    // the Dashboard members in their order
  std::string file;                 // the database's full path
  // SQLite's own account of the fault behind `reason`, for support (tallowby-cli
  // summary --verbose); never shown in the window. 0 and empty for a reason SQLite
  // did not give (a value that isn't a number).
  int sqlite_code = 0;         // the extended result code
  std::string sqlite_message;  // SQLite's message, and the system's error behind it
};

// One month of the six the dashboard charts, or of the year chart's.
struct Month {
  std::string month;  // YYYY-MM, local time
  double money_in = 0.0;
  double spent = 0.0;
};

inline constexpr std::size_t kMonths = 6;

// Last month from its first day through `through`, to compare with this month so far.
struct Comparison {
  std::string month;    // YYYY-MM
  std::string through;  // YYYY-MM-DD: today's day of last month, or its last day if shorter
  double money_in = 0.0;
  double spent = 0.0;
};

// Money in and spent over one span of days, and how the invoices paid in it were paid.
struct Span {
  std::string from;     // YYYY-MM-DD, its first day
  std::string through;  // YYYY-MM-DD: its last day (for a period so far, today)
  double money_in = 0.0;
  double spent = 0.0;
  std::int64_t paid_on_time = 0;  // paid on or before the due date
  std::int64_t paid_late = 0;     // paid after it
  std::int64_t days_late = 0;     // the whole days late, added up over those paid late
};

// Sent invoices: how many, and what they come to.
struct Owed {
  std::int64_t count = 0;
  double total = 0.0;
};

// A period, the period before it over the same days, and the same span a year earlier;
// for a current period (month, quarter, year) also what is dated after today and what
// falls due by its last day.
struct Period {
  Span itself;
  Span previous;
  Span year_ago;
  double later_money_in = 0.0;
  double later_spent = 0.0;
  Owed expected;
};

// Whether period `index` (kPeriodNames' order) is a current one.
constexpr bool is_current_period(std::size_t index) {
  return index == 0 || index == 2 || index == 3;
}

// What is owed by the age of its due date, in this order, as `receivables` names them.
inline constexpr std::array<std::string_view, 6> kAgeNames = {
    "not_due", "late_1_30", "late_31_60", "late_61_90", "late_over_90", "no_due_date"};

// The periods in their order, as get_dashboard's `periods` names them.
inline constexpr std::array<std::string_view, 5> kPeriodNames = {"month", "last_month", "quarter",
                                                                 "year", "last_year"};

struct Dashboard {
  Summary summary;                    // the figures, with defaults where nothing was read
  std::vector<Unread> unread;         // registry order, each tool at most once
  std::vector<std::string> absent;    // registry order: no database at the tool's location
  std::array<Month, kMonths> months;  // oldest first; the last is the current month
  double overdue_total = 0.0;
  std::optional<std::int64_t> oldest_overdue_days;
  std::int64_t due_soon_count = 0;
  double due_soon_total = 0.0;
  Comparison last_month_to_date;
  std::array<Period, kPeriodNames.size()> periods;  // kPeriodNames' order
  std::array<Owed, kAgeNames.size()> receivables;   // kAgeNames' order
  Owed due_next_30;
  // Where the records begin: the earliest date of a paid invoice, of an expense.
  std::optional<std::string> first_money_in;
  std::optional<std::string> first_spent;
  // The year chart's months, oldest first: January two years back through this month.
  std::vector<Month> year_months;
  // Each tool's own currency, registry order: the tools whose business table gave one.
  std::vector<std::pair<std::string, std::string>> currencies;
  std::string today;  // YYYY-MM-DD, the snapshot's one clock
};

// The whole snapshot; fails only with the data-folder texts ("unknown path",
// "no roaming dir"), kStopped, or when SQLite's clock can't be read.
Result<Dashboard> get_dashboard(const ReadOptions& options = {});
// The Summary alone: the dashboard's own, read the same way, so get_summary's text is
// always the `summary` member of get_dashboard's for the same files.
Result<Summary> get_summary(const ReadOptions& options = {});

}  // namespace tallowby::snapshot
