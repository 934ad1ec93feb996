#include "snapshot/clock.h"

#include <sqlite3.h>

#include "snapshot/reasons.h"
#include "snapshot/sqlite_handles.h"
#include "snapshot/statement.h"

namespace tallowby::snapshot {

namespace {

// One statement, so that every term comes from the same 'now'. Last month's span
// runs from its first day through today's day of the month, or through its own last
// day when it is shorter (on 31 March, all of February).
constexpr const char* kClockSql =
    "SELECT t, strftime('%Y-%m',t),"
    " strftime('%Y-%m',t,'start of month','-1 months'),"
    " strftime('%Y-%m',t,'start of month','-2 months'),"
    " strftime('%Y-%m',t,'start of month','-3 months'),"
    " strftime('%Y-%m',t,'start of month','-4 months'),"
    " strftime('%Y-%m',t,'start of month','-5 months'),"
    " date(t,'+7 days'),"
    " min(date(t,'start of month','-1 months','+'||(CAST(strftime('%d',t) AS INTEGER)-1)||' days'),"
    " date(t,'start of month','-1 day'))"
    " FROM (SELECT date('now','localtime') AS t)";

}  // namespace

const std::string* Clock::term(std::string_view name) const {
  if (name == ":today") return &today;
  if (name == ":week_end") return &week_end;
  if (name == ":through") return &through;
  for (std::size_t k = 0; k < kMonths; ++k) {
    if (name == ":month_" + std::to_string(k)) return &months[k];
  }
  return nullptr;
}

Result<Clock> read_clock() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READONLY, nullptr);
  const Connection connection(raw);
  if (rc != SQLITE_OK) return Failure{reason::no_clock.words};
  const StepResult row = step_once(connection.get(), kClockSql, ReadOptions{}, Clock{});
  if (row.code != SQLITE_ROW) return Failure{reason::no_clock.words};
  Clock clock;
  sqlite3_stmt* const statement = row.statement.get();
  clock.today = text_column(statement, 0).value_or(std::string());
  for (std::size_t k = 0; k < kMonths; ++k) {
    clock.months[k] = text_column(statement, 1 + static_cast<int>(k)).value_or(std::string());
  }
  clock.week_end = text_column(statement, 1 + static_cast<int>(kMonths)).value_or(std::string());
  clock.through = text_column(statement, 2 + static_cast<int>(kMonths)).value_or(std::string());
  return clock;
}

}  // namespace tallowby::snapshot
