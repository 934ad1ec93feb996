// The figures: each one row of data saying what it measures (a sum, a count, an age, an
// earliest date, how invoices were paid), of which value, over which rows of its tool's
// table, dated by which column, in which spans of the calendar. Nothing else describes a
// figure: the reader's one pass per table, the Summary and its JSON, the dashboard's
// members and what is said when a figure can't be read all follow from these rows.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tallowby::suite {

enum class Measure {
  sum,            // SUM(value) over its rows, 0 for none: a 64-bit float
  count,          // COUNT(*) of its rows: a 64-bit integer
  oldest_days,    // whole days from MIN(value) among its rows to today, or null
  earliest_date,  // MIN(date(value)) among its rows: a date, or null
  paid_on_time,   // how many of its rows have date(paid) <= date(value)
  paid_late,      // how many have date(paid) > date(value)
  days_late,      // the whole days late summed over those paid late
  difference,     // of no rows: its first `made_of` figure minus its second
};

// Which spans of the calendar a dated figure has one value for. A span of days places a
// row by the first ten characters of its date; a span of due dates places a sent
// invoice by comparing its whole due date with the calendar's edges, as the tools do.
enum class Spans {
  none,                // one value over all its rows
  this_month,          // the current month, whole
  six_months,          // the current month and the five before it, oldest first, whole
  last_month_to_date,  // last month from its first day through today's day of it
  periods,             // the five periods, each itself, the period before and a year
                       // earlier; a current period counts through today
  periods_later,       // the current month, quarter and year after today
  chart_years,         // every month from January two years back through this one
  overdue,             // due before today (a due date that isn't empty)
  due_7_days,          // due from today until 7 days on
  due_30_days,         // due from today through 30 days on
  due_ages,            // not due, 1-30, 31-60, 61-90 and over 90 days late, no due date
  due_by_period_end,   // due from today through the current month's, quarter's and
                       // year's last day
};

// Whether the spans place rows by their due date.
constexpr bool by_due_date(Spans spans) {
  return spans == Spans::overdue || spans == Spans::due_7_days || spans == Spans::due_30_days ||
         spans == Spans::due_ages || spans == Spans::due_by_period_end;
}

// Where a figure's value goes: the Summary's own fields, or a member of the dashboard.
enum class Holder { summary, dashboard };

// One figure. As one SQL statement per span, with `rows` and the span's test as its
// WHERE (see snapshot/calendar.h for the spans' tests):
//   sum:           SELECT COALESCE(SUM(value),0) FROM table WHERE rows
//   count:         SELECT COUNT(*) FROM table WHERE rows
//   oldest_days:   SELECT CAST(julianday(:today) - julianday(MIN(value)) AS INTEGER) ...
//   earliest_date: SELECT MIN(date(value)) FROM table WHERE rows
//   paid_on_time:  SELECT COUNT(*) ... WHERE rows AND date(dated_by) <= date(value)
//   paid_late:     SELECT COUNT(*) ... WHERE rows AND date(dated_by) > date(value)
//   days_late:     SELECT COALESCE(SUM(CAST(julianday(date(dated_by)) -
//                  julianday(date(value)) AS INTEGER)),0) ... AND date(dated_by) > date(value)
// `rows` is fixed text of this table; :today is the snapshot's one clock.
struct Figure {
  Holder holder;
  std::string_view field;  // the Summary's field, or the dashboard's member; the name
                           // that `fields` says when it can't be read
  std::string_view part;   // within the member: "money_in", "count"...; empty for one value
  std::string_view tool;   // the tool whose database gives it; empty for one made of others
  Measure measure;
  std::string_view value = {};     // what a sum adds, an age or earliest date reads, or the
                                   // due date the paid measures compare with
  std::string_view rows = {};      // the rows it is made of; empty for every row
  std::string_view dated_by = {};  // the column whose date places a row in its spans
  Spans spans = Spans::none;
  std::array<std::string_view, 2> made_of = {};  // for difference: Summary fields
};

// Every figure: first the Summary's, in the order of its JSON, then the dashboard's.
std::span<const Figure> figures();

}  // namespace tallowby::suite
