/*
 * Turns one reading of SQLite's clock into a local date and derives from it, once, the spans of
 * days and the sorted due-date edges a snapshot uses. Months are handled as plain numbers, so
 * moving by months, quarters or years is integer arithmetic, and dates become text at the end. Row
 * dates are then placed by month number and text comparison. For due dates the generated SQL gives
 * a place, which only means something against the edge list of the same Calendar, as do the spans
 * and bound parameters built from that list.
 */
#include "snapshot/calendar.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/platform.h"
#include "snapshot/reasons.h"

namespace tallowby::snapshot {

namespace {

using namespace std::chrono;

// Rounds down rather than toward zero, so months before year 0 still split properly: -1 gives year
// -1, and month_in_year then gives 12.
int year_of(int month) {
  return month >= 0 ? month / 12 : (month - 11) / 12;
}
unsigned month_in_year(int month) {
  return static_cast<unsigned>(month - year_of(month) * 12 + 1);
}

unsigned days_in(int month) {
  return static_cast<unsigned>(
      year_month_day_last(std::chrono::year(year_of(month)),
                          month_day_last(std::chrono::month(month_in_year(month))))
          .day());
}

std::string date_name(int month, unsigned day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", year_of(month), month_in_year(month), day);
  return text;
}

std::string date_name(sys_days day) {
  const year_month_day ymd(day);
  return date_name(static_cast<int>(ymd.year()) * 12 + static_cast<int>(unsigned(ymd.month())) - 1,
                   unsigned(ymd.day()));
}

// Whole months from `first` through `last`.
DaySpan whole(int first, int last) {
  return {date_name(first, 1), date_name(last, days_in(last)), first, last, {}, {}};
}

// From the first day of `first`, `months` more months, the last counted through `day`
// (clipped to that month's end).
DaySpan same_days(int first, int months, unsigned day) {
  const int last = first + months;
  const std::string through = date_name(last, std::min(day, days_in(last)));
  return {date_name(first, 1), through, first, last, {}, through};
}

}  // namespace

// Looks at the first seven characters only, so neither the day nor anything after it is checked.
// "2026-12-18" gives 2026 * 12 + 11 = 24323; an empty or short text gives nullopt.
std::optional<int> month_number(std::string_view date) {
  if (date.size() < 7 || date[4] != '-') return std::nullopt;
  int year = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (date[i] < '0' || date[i] > '9') return std::nullopt;
    year = year * 10 + (date[i] - '0');
  }
  if (date[5] < '0' || date[5] > '1' || date[6] < '0' || date[6] > '9') return std::nullopt;
  const int month = (date[5] - '0') * 10 + (date[6] - '0');
  // The digit checks above still let 00 and 13 to 19 through.
  if (month < 1 || month > 12) return std::nullopt;
  return year * 12 + month - 1;
}

// Compares days as text, which matches date order because both sides are zero-padded YYYY-MM-DD.
// `after` is exclusive and `through` inclusive: with `after` "2026-12-18", the 18th is out and the
// 19th is in. Both tests apply when the span is a single month, and an empty span holds nothing.
bool in_span(const DaySpan& span, int month, std::string_view day) {
  if (month < span.first_month || month > span.last_month) return false;
  if (month == span.first_month && !span.after.empty() && !(day > span.after)) return false;
  if (month == span.last_month && !span.through.empty() && day > span.through) return false;
  return true;
}

Calendar::Calendar(std::string today) : today_(std::move(today)) {
  int year = 0;
  unsigned month_of_year = 1;
  unsigned day = 1;
  std::sscanf(today_.c_str(), "%d-%u-%u", &year, &month_of_year, &day);
  const int now = year * 12 + static_cast<int>(month_of_year) - 1;
  // Steps back to the quarter's first month: in May, (5 - 1) % 3 = 1, so the quarter starts in
  // April.
  const int quarter = now - static_cast<int>((month_of_year - 1) % 3);
  const int january = year * 12;
  const bool month_end = day == days_in(now);
  const bool quarter_end = month_end && now - quarter == 2;
  const bool year_end = month_end && month_of_year == 12;
  // A current period so far: its months through today.
  const auto so_far = [this](int first, int last) {
    return DaySpan{date_name(first, 1), today_, first, last, {}, today_};
  };
  // The rest of a current period: the days after today through its last month.
  const auto later = [this](int first, int last) {
    // `first` must be the current month, as today's day number is added to its first day: 1
    // December plus 18 days is the 19th. On the last day of a month this gives the first of the
    // next one, while first_month stays the current month.
    const sys_days next =
        sys_days(year_month_day(std::chrono::year(year_of(first)),
                                std::chrono::month(month_in_year(first)), std::chrono::day(1))) +
        days(std::stoi(today_.substr(8, 2)));
    return DaySpan{date_name(next), date_name(last, days_in(last)), first, last, today_, {}};
  };

  this_month_ = {whole(now, now)};
  for (int back = 5; back >= 0; --back) six_months_.push_back(whole(now - back, now - back));
  // Keeps to the same days even on a month's last day, unlike the periods below: on 30 April this
  // runs through 30 March, while the period before is all of March.
  to_date_ = {same_days(now - 1, 0, day)};
  // Three spans to a period, in a fixed order: the period itself, the one before, and a year
  // earlier. On 18 May the quarter before is same_days(January, 1, 18), so 1 January through 18
  // February; on 30 June it is all of January through March.
  periods_ = {
      // This month, the month before over the same days, the same days a year earlier.
      so_far(now, now),
      month_end ? whole(now - 1, now - 1) : same_days(now - 1, 0, day),
      month_end ? whole(now - 12, now - 12) : same_days(now - 12, 0, day),
      // Last month.
      whole(now - 1, now - 1),
      whole(now - 2, now - 2),
      whole(now - 13, now - 13),
      // This quarter.
      so_far(quarter, now),
      quarter_end ? whole(quarter - 3, quarter - 1) : same_days(quarter - 3, now - quarter, day),
      quarter_end ? whole(quarter - 12, quarter - 10) : same_days(quarter - 12, now - quarter, day),
      // This year: the period before is the year before.
      so_far(january, now),
      year_end ? whole(january - 12, january - 1) : same_days(january - 12, now - january, day),
      year_end ? whole(january - 12, january - 1) : same_days(january - 12, now - january, day),
      // Last year.
      whole(january - 12, january - 1),
      whole(january - 24, january - 13),
      whole(january - 24, january - 13),
  };
  later_ = {later(now, now), later(now, quarter + 2), later(now, january + 11)};
  for (int month = january - 24; month <= now; ++month) years_.push_back(whole(month, month));

  const sys_days at = sys_days(year_month_day(
      std::chrono::year(year), std::chrono::month(month_of_year), std::chrono::day(day)));
  period_ends_ = {{date_name(now, days_in(now)), true},
                  {date_name(quarter + 2, days_in(quarter + 2)), true},
                  {date_name(january + 11, 31), true}};
  // The order must follow the enum in the header (kDays90 to kMonthOn), which due_spans uses to
  // index this array.
  named_ = {DueEdge{date_name(at - days(90)), false}, DueEdge{date_name(at - days(60)), false},
            DueEdge{date_name(at - days(30)), false}, DueEdge{today_, false},
            DueEdge{date_name(at + days(7)), false},  DueEdge{date_name(at + days(30)), true}};
  edges_.assign(named_.begin(), named_.end());
  edges_.insert(edges_.end(), period_ends_.begin(), period_ends_.end());
  // `date < day` holds for fewer dates than `date <= day`, which holds for fewer than
  // `date < a later day`: in this order each edge's dates include the one's before.
  const auto order = [](const DueEdge& a, const DueEdge& b) {
    return a.day != b.day ? a.day < b.day : a.inclusive < b.inclusive;
  };
  std::sort(edges_.begin(), edges_.end(), order);
  // Different names can mean the same edge: in December the month, quarter and year all end on the
  // 31st. Keeping one copy gives each edge a single index, and edge_index finds it by value for
  // every name that shares it.
  edges_.erase(std::unique(edges_.begin(), edges_.end(),
                           [](const DueEdge& a, const DueEdge& b) {
                             return a.day == b.day && a.inclusive == b.inclusive;
                           }),
               edges_.end());
}

int Calendar::edge_index(const DueEdge& edge) const {
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    if (edges_[i].day == edge.day && edges_[i].inclusive == edge.inclusive) {
      return static_cast<int>(i);
    }
  }
  return -1;  // every edge asked for is one of edges_
}

// The reference is to the calendar's own vector, so it must not outlive the calendar.
const std::vector<DaySpan>& Calendar::day_spans(suite::Spans spans) const {
  static const std::vector<DaySpan> none;
  switch (spans) {
    case suite::Spans::this_month:
      return this_month_;
    case suite::Spans::six_months:
      return six_months_;
    case suite::Spans::last_month_to_date:
      return to_date_;
    case suite::Spans::periods:
      return periods_;
    case suite::Spans::periods_later:
      return later_;
    case suite::Spans::chart_years:
      return years_;
    default:
      return none;
  }
}

// Place i means before edge i but not before edge i - 1, so a span between two edges starts one
// past the earlier edge's index. On 18 May 2026 there are nine edges and today's has index 3:
// overdue is 0 to 3, due in 7 days is 4 to 4, and due in 30 days is 4 to 6, since the month's end
// lies in between.
std::vector<DueSpan> Calendar::due_spans(suite::Spans spans) const {
  const int none = static_cast<int>(edges_.size());
  const int late = edge_index(named_[kToday]);  // the last place before today
  const auto late_by = [this](std::size_t edge) { return edge_index(named_[edge]); };
  switch (spans) {
    case suite::Spans::overdue:
      return {{0, late}};
    case suite::Spans::due_7_days:
      return {{late + 1, late_by(kWeekOn)}};
    case suite::Spans::due_30_days:
      return {{late + 1, late_by(kMonthOn)}};
    case suite::Spans::due_ages:
      // The ages run from not yet due (today included) through 1 to 30, 31 to 60, 61 to 90 and
      // over 90 days late, then no due date. An invoice exactly 60 days late is not before the
      // 60-day edge, so it falls in 31 to 60.
      return {{late + 1, none},
              {late_by(kDays30) + 1, late},
              {late_by(kDays60) + 1, late_by(kDays30)},
              {late_by(kDays90) + 1, late_by(kDays60)},
              {0, late_by(kDays90)},
              {kNoDueDate, kNoDueDate}};
    case suite::Spans::due_by_period_end: {
      std::vector<DueSpan> ends;
      for (const DueEdge& end : period_ends_) ends.push_back({late + 1, edge_index(end)});
      return ends;
    }
    default:
      return {};
  }
}

// CASE takes the first branch that holds, so the sorted edges make the result the lowest matching
// index. NULL and empty are tested first because an empty text would otherwise sort before every
// edge and count as overdue. `column` goes into the statement unchanged and must be a SQL
// expression.
std::string Calendar::due_place_sql(std::string_view column) const {
  const std::string date(column);
  std::string sql =
      "CASE WHEN " + date + " IS NULL OR " + date + "='' THEN " + std::to_string(kNoDueDate);
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    sql += " WHEN " + date + (edges_[i].inclusive ? "<=" : "<") + ":due_" + std::to_string(i) +
           " THEN " + std::to_string(i);
  }
  return sql + " ELSE " + std::to_string(edges_.size()) + " END";
}

const std::string* Calendar::term(std::string_view name) const {
  if (name == ":today") return &today_;
  if (name.starts_with(":due_")) {
    name.remove_prefix(5);
    std::size_t i = 0;
    if (name.empty()) return nullptr;
    for (const char c : name) {
      if (c < '0' || c > '9') return nullptr;
      i = i * 10 + static_cast<std::size_t>(c - '0');
      // Checked after each digit, so a long number is refused before it can overflow: with nine
      // edges, ":due_12" fails at its second digit.
      if (i >= edges_.size()) return nullptr;
    }
    return &edges_[i].day;
  }
  return nullptr;
}

Result<Calendar> read_calendar() {
  // No connection is opened here, so the library is initialised before its VFS is used directly.
  sqlite3_initialize();
  sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return Failure{reason::no_clock.words};
  sqlite3_int64 julian_ms = 0;
  // xCurrentTimeInt64 is part of the VFS structure only from version 2 on, so the version must be
  // tested before the field is read. Older ones give days as a double, scaled below by the
  // milliseconds in a day.
  if (vfs->iVersion >= 2 && vfs->xCurrentTimeInt64 != nullptr) {
    if (vfs->xCurrentTimeInt64(vfs, &julian_ms) != SQLITE_OK) {
      return Failure{reason::no_clock.words};
    }
  } else {
    double julian_day = 0.0;
    if (vfs->xCurrentTime(vfs, &julian_day) != SQLITE_OK) return Failure{reason::no_clock.words};
    julian_ms = static_cast<sqlite3_int64>(julian_day * 86400000.0);
  }
  // Julian day 2440587.5 is 1970-01-01 at midnight UTC.
  constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000;
  const sqlite3_int64 unix_ms = julian_ms - kUnixEpochJulianMs;
  // Rounds down for times before 1970 too: -1 ms belongs to second -1, where plain division would
  // give 0.
  const sqlite3_int64 unix_seconds = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
  const std::optional<platform::LocalDate> local = platform::local_date_at(unix_seconds);
  // Four-digit years keep each date ten characters long, which the text comparisons and the
  // constructor's substr(8, 2) depend on.
  if (!local || local->year < 0 || local->year > 9999) return Failure{reason::no_clock.words};
  return Calendar(date_name(local->year * 12 + static_cast<int>(local->month) - 1, local->day));
}

}  // namespace tallowby::snapshot
