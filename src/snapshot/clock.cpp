/*
 * Takes the local date and the recent month names from a single SQLite statement, then works out
 * the period spans and chart months from that date with no second look at the clock. The results
 * are kept as text in a Clock, which hands them out by parameter name when a statement is bound.
 * Spans are described in months, with a separate day limit only where the last month is counted in
 * part. The date must be read first, since the spans, the chart and its end all derive from it.
 */
#include "snapshot/clock.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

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

struct YearMonth {
  int year;
  int month;  // 1 to 12
};

// Works on a count of months from year 0, rounding the year down so that negative counts split
// properly too. January 2026 less one month is 24312 - 1 = 24311, which gives year 2025 and month
// 24311 - 24300 + 1 = 12.
YearMonth plus_months(YearMonth at, int months) {
  const int index = at.year * 12 + (at.month - 1) + months;
  const int year = index >= 0 ? index / 12 : (index - 11) / 12;
  return {year, index - year * 12 + 1};
}

unsigned days_in(YearMonth at) {
  using namespace std::chrono;
  return static_cast<unsigned>(
      year_month_day_last(year(at.year), month_day_last(month(static_cast<unsigned>(at.month))))
          .day());
}

// Zero-padding makes the names sort as text in date order for years 0 to 9999.
std::string month_name(YearMonth at) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", at.year, at.month);
  return text;
}

std::string date_name(YearMonth at, unsigned day) {
  char text[32];
  std::snprintf(text, sizeof text, "-%02u", day);
  return month_name(at) + text;
}

// Whole months from `first` through `last`.
SpanTerms whole(YearMonth first, YearMonth last) {
  // `part` and `part_through` stay unset, which marks a span with no partly counted month.
  SpanTerms span;
  span.from = date_name(first, 1);
  span.through = date_name(last, days_in(last));
  span.first = month_name(first);
  span.end = month_name(plus_months(last, 1));
  span.whole = month_name(last);
  return span;
}

// From `first`, whole months, then `months` months on counted through `day` (clipped to
// that month's end).
SpanTerms same_days(YearMonth first, int months, unsigned day) {
  // Starting in January 2026 with one month on and day 18, `whole` is 2026-01, `part` is 2026-02,
  // `part_through` is 2026-02-18 and `end` is 2026-03.
  const YearMonth last = plus_months(first, months);
  SpanTerms span;
  span.from = date_name(first, 1);
  span.through = date_name(last, std::min(day, days_in(last)));
  span.first = month_name(first);
  span.end = month_name(plus_months(last, 1));
  // With no months on, the only month is the partly counted one, so there is no whole month to
  // name.
  if (months > 0) span.whole = month_name(plus_months(last, -1));
  span.part = month_name(last);
  span.part_through = span.through;
  return span;
}

}  // namespace

// Fills three spans per period, at period * 3 + span. When today ends a period, the earlier spans
// are whole periods instead of the same days: on 30 April the month before runs through 31 March,
// not 30 March.
std::array<SpanTerms, kSpans> period_spans(const std::string& today) {
  int year = 0;
  int month = 1;
  unsigned day = 1;
  std::sscanf(today.c_str(), "%d-%d-%u", &year, &month, &day);
  const YearMonth now{year, month};
  const bool month_end = day == days_in(now);
  // Integer division drops to the quarter's first month: for May, (5 - 1) / 3 * 3 + 1 = 4.
  const YearMonth quarter{year, (month - 1) / 3 * 3 + 1};
  const int into_quarter = month - quarter.month;
  const bool quarter_end = month_end && into_quarter == 2;
  const bool year_end = month_end && month == 12;
  const YearMonth january{year, 1};

  std::array<SpanTerms, kSpans> spans;
  // This month.
  spans[0] = whole(now, now);
  // Only the day shown for the span's end changes. `whole` and `end` still cover the entire
  // current month, so the terms set no limit at today.
  spans[0].through = today;
  spans[1] = month_end ? whole(plus_months(now, -1), plus_months(now, -1))
                       : same_days(plus_months(now, -1), 0, day);
  spans[2] = month_end ? whole(plus_months(now, -12), plus_months(now, -12))
                       : same_days(plus_months(now, -12), 0, day);
  // Last month.
  spans[3] = whole(plus_months(now, -1), plus_months(now, -1));
  spans[4] = whole(plus_months(now, -2), plus_months(now, -2));
  spans[5] = whole(plus_months(now, -13), plus_months(now, -13));
  // This quarter.
  spans[6] = whole(quarter, now);
  spans[6].through = today;
  // On 18 May, into_quarter is 1, so the quarter before runs from 1 January through 18 February.
  spans[7] = quarter_end ? whole(plus_months(quarter, -3), plus_months(quarter, -1))
                         : same_days(plus_months(quarter, -3), into_quarter, day);
  spans[8] = quarter_end ? whole(plus_months(quarter, -12), plus_months(quarter, -10))
                         : same_days(plus_months(quarter, -12), into_quarter, day);
  // This year: the period before is the year before.
  spans[9] = whole(january, now);
  spans[9].through = today;
  spans[10] = year_end ? whole(plus_months(january, -12), plus_months(january, -1))
                       : same_days(plus_months(january, -12), month - 1, day);
  // For a year, the period before and a year earlier are the same span.
  spans[11] = spans[10];
  // Last year.
  spans[12] = whole(plus_months(january, -12), plus_months(january, -1));
  spans[13] = whole(plus_months(january, -24), plus_months(january, -13));
  spans[14] = spans[13];
  return spans;
}

std::vector<std::string> chart_months(const std::string& today) {
  int year = 0;
  int month = 1;
  std::sscanf(today.c_str(), "%d-%d", &year, &month);
  std::vector<std::string> names;
  // Starts in January two years back and includes the current month: for March 2026 that is
  // 2024-01 through 2026-03, 27 names.
  for (YearMonth at{year - 2, 1}; at.year < year || (at.year == year && at.month <= month);
       at = plus_months(at, 1)) {
    names.push_back(month_name(at));
  }
  return names;
}

// The pointer is to text held by this Clock, so it is good only while the Clock lives and is not
// changed. A span term is read as an index followed by a suffix: ":span_7_first" is the first
// month of spans[7].
const std::string* Clock::term(std::string_view name) const {
  if (name == ":today") return &today;
  if (name.starts_with(":span_")) {
    name.remove_prefix(6);
    std::size_t i = 0;
    while (!name.empty() && name.front() >= '0' && name.front() <= '9') {
      i = i * 10 + static_cast<std::size_t>(name.front() - '0');
      name.remove_prefix(1);
    }
    if (i >= spans.size()) return nullptr;
    const SpanTerms& span = spans[i];
    // Takes the optional by reference, so the pointer leads to the span's own string. An unset
    // term gives nullptr, as for `_part` of a span of whole months.
    const auto given = [](const std::optional<std::string>& term) {
      return term ? &*term : nullptr;
    };
    if (name == "_first") return &span.first;
    if (name == "_end") return &span.end;
    if (name == "_whole") return given(span.whole);
    if (name == "_part") return given(span.part);
    if (name == "_through") return given(span.part_through);
    return nullptr;
  }
  // front() and back() need at least one month, and a default-made Clock has none.
  if (!year_months.empty()) {
    if (name == ":years_first") return &year_months.front();
    if (name == ":years_last") return &year_months.back();
  }
  if (name == ":years_end") return &years_end;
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
  // Wrapped before the result code is looked at, because SQLite can give a handle even when
  // opening fails.
  const Connection connection(raw);
  if (rc != SQLITE_OK) return Failure{reason::no_clock.words};
  // The statement has no parameters, so an empty Clock is enough here.
  const StepResult row = step_once(connection.get(), kClockSql, ReadOptions{}, Clock{});
  if (row.code != SQLITE_ROW) return Failure{reason::no_clock.words};
  Clock clock;
  sqlite3_stmt* const statement = row.statement.get();
  // The column numbers follow the order of kClockSql: today, the months from newest to oldest, the
  // week's end, then last month's end. kMonths must equal the number of month columns there, or
  // the last two reads shift.
  clock.today = text_column(statement, 0).value_or(std::string());
  for (std::size_t k = 0; k < kMonths; ++k) {
    clock.months[k] = text_column(statement, 1 + static_cast<int>(k)).value_or(std::string());
  }
  clock.week_end = text_column(statement, 1 + static_cast<int>(kMonths)).value_or(std::string());
  clock.through = text_column(statement, 2 + static_cast<int>(kMonths)).value_or(std::string());
  clock.spans = period_spans(clock.today);
  clock.year_months = chart_months(clock.today);
  YearMonth now{0, 1};
  std::sscanf(clock.today.c_str(), "%d-%d", &now.year, &now.month);
  // Going through plus_months carries December over into January of the next year.
  clock.years_end = month_name(plus_months(now, 1));
  return clock;
}

}  // namespace tallowby::snapshot
