// The calendar of one snapshot: every span the figures are read in, made once from one
// clock reading, so that one snapshot never mixes two days or two months and every
// "is this row in that span?" has one answer.
//
// Two kinds of span, each placed by sorted edges rather than by a condition per span:
// - Spans of days (the months, the periods, the year chart): a row's date places it by
//   its first ten characters as text. Its first seven must name one of the span's months
//   ("YYYY-MM", as SQLite's substr(date,1,7) gives them); where the span starts after a
//   day of its first month or ends on a day of its last, the first ten are compared with
//   that day ("2026-12-18"). So "2026-06-31" counts in June in every figure, and a whole
//   month counts exactly what substr(date,1,7)='YYYY-MM' counts.
// - Spans of due dates (overdue, due soon, the ages of what is owed, what falls due by a
//   period's end): a sent invoice's whole due date is compared with the edges in SQL
//   itself, so the column's own type and collation decide as they do for the overdue
//   count; the comparisons give the index of the first edge the date lies before, and a
//   span is a run of those indexes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "suite/figures.h"

namespace tallowby::snapshot {

// A run of whole months, its first counted only after a day and its last only through
// one where those are set. Months are numbered year * 12 + month - 1.
struct DaySpan {
  std::string first;    // YYYY-MM-DD: its first day, for the words
  std::string last;     // YYYY-MM-DD: its last day (for a period so far, today)
  int first_month = 0;  // empty when first_month > last_month
  int last_month = -1;
  std::string after;    // empty, or YYYY-MM-DD: the first month counts only later days
  std::string through;  // empty, or YYYY-MM-DD: the last month counts only days up to it

  bool empty() const { return first_month > last_month; }
};

// A due date lies before an edge: `due_date < day`, or `due_date <= day` when inclusive.
struct DueEdge {
  std::string day;
  bool inclusive = false;
};

// Due-date placement: -1 for no due date (NULL or empty), else the index of the first
// edge the date lies before, or the number of edges when it lies before none.
inline constexpr int kNoDueDate = -1;

// The places from `low` through `high` (inclusive).
struct DueSpan {
  int low = 0;
  int high = -1;
  bool holds(int place) const { return place >= low && place <= high; }
};

// The month number of a date's first seven characters when they name a month
// ("2026-12"), else nullopt.
std::optional<int> month_number(std::string_view date);

// Whether a date, by its first ten characters `day` (as substr(date,1,10) gives them),
// is in `span`. `month` is month_number(day).
bool in_span(const DaySpan& span, int month, std::string_view day);

class Calendar {
 public:
  // The calendar of the local date `today` (YYYY-MM-DD, valid).
  explicit Calendar(std::string today);

  const std::string& today() const { return today_; }

  // A span set's spans of days, in the order the dashboard lists them; empty for a set
  // placed by due date.
  const std::vector<DaySpan>& day_spans(suite::Spans spans) const;
  // A span set's spans of due dates; empty for a set placed by days.
  std::vector<DueSpan> due_spans(suite::Spans spans) const;

  // Sorted: a date before one edge is before every later one.
  const std::vector<DueEdge>& due_edges() const { return edges_; }

  // The due-date place of a statement, as SQL: a CASE over `column` that gives
  // kNoDueDate, an edge's index or the number of edges, with the edges bound as :due_N.
  std::string due_place_sql(std::string_view column) const;

  // The value of the statement parameter `name` (":today", ":due_0"), or nullptr.
  const std::string* term(std::string_view name) const;

 private:
  int edge_index(const DueEdge& edge) const;

  std::string today_;
  std::vector<DaySpan> this_month_, six_months_, to_date_, periods_, later_, years_;
  std::vector<DueEdge> edges_;
  // The edges the spans name: 90, 60 and 30 days before today, today, 7 days on
  // (exclusive) and 30 days on (inclusive).
  enum : std::size_t { kDays90, kDays60, kDays30, kToday, kWeekOn, kMonthOn };
  std::array<DueEdge, 6> named_;
  std::vector<DueEdge> period_ends_;  // the current month's, quarter's and year's last day
};

// The snapshot's calendar: now from SQLite's clock (the same that its own 'now' reads),
// the local date from the operating system's time-zone rules.
Result<Calendar> read_calendar();

}  // namespace tallowby::snapshot
