#include "snapshot/pass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "snapshot/sqlite_handles.h"

namespace tallowby::snapshot {

namespace {

using suite::Measure;
using suite::Spans;

constexpr const char* kPassFunction = "tallowby_pass";

struct Accumulator {
  std::int64_t count = 0;    // rows added (a sum's, as SUM counts them) or counted
  std::int64_t integer = 0;  // a sum's integer total, or the days late
  double real = 0.0;         // a sum's float total
  bool approx = false;       // a sum met a float (or a value it reads as one)
  bool overflow = false;     // the integer total overflowed before any float came
  bool untrusted = false;
  std::optional<std::string> earliest;
};

// One figure as the pass reads it.
struct Reading {
  const suite::Figure* figure = nullptr;
  std::size_t group = 0;
  int value = -1;  // argument: what a sum adds, the due date the paid measures compare
                   // with, or the date an earliest date reads
  std::vector<DaySpan> day_spans;
  std::vector<Accumulator> spans;
};

// The figures that read the same rows, placed the same way.
struct Group {
  std::string rows;
  std::string dated_by;
  bool by_due = false;
  int condition = -1;  // argument: 1 for a row the group reads; -1 when it reads every row
  int key = -1;        // argument: substr(date,1,10), or the due date's place
  int dated = -1;      // argument: the dating column itself, for the paid measures
  std::vector<std::size_t> undated;  // readings with one value over all the group's rows
  int first_month = 0;
  // By month from first_month (days) or by place from kNoDueDate (due dates): the
  // readings' spans that month or place may fall in.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> places;
};

// A date exactly as date() writes one ("2026-12-18", a real day of a year from 1000):
// date() gives it back unchanged, so the common case needs no call of date().
std::optional<std::chrono::sys_days> plain_date(sqlite3_value* value) {
  if (sqlite3_value_type(value) != SQLITE_TEXT || sqlite3_value_bytes(value) != 10) {
    return std::nullopt;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return std::nullopt;
  int parts[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  std::size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    if (p > 0 && text[at++] != '-') return std::nullopt;
    for (int i = 0; i < widths[p]; ++i, ++at) {
      if (text[at] < '0' || text[at] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (text[at] - '0');
    }
  }
  if (parts[0] < 1000) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(parts[0]),
                                        std::chrono::month(static_cast<unsigned>(parts[1])),
                                        std::chrono::day(static_cast<unsigned>(parts[2]))};
  if (!day.ok()) return std::nullopt;
  return std::chrono::sys_days(day);
}

std::string text_of(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text == nullptr ? std::string()
                         : std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// How one paid invoice was paid, by date(paid) against date(due).
struct Paying {
  bool on_time = false;
  bool late = false;
  std::int64_t days_late = 0;
};

}  // namespace

struct Pass::State {
  std::vector<Reading> readings;
  std::vector<Group> groups;
  std::vector<int> summed;  // arguments a sum adds: each row's stored values checked
  std::int64_t not_numbers = 0;
  // date() for the values that aren't plain dates, on a connection of its own: the
  // same function of the same library, so the same answer as in the table's statement.
  Connection dates;
  Statement date_of;
  Statement paying_of;
  std::vector<const suite::Figure*> figures;

  // SQLite's date() of `value`, or nullopt for NULL; false when it could not be asked.
  bool date(sqlite3_value* value, std::optional<std::string>& day) {
    if (const auto plain = plain_date(value)) {
      day = text_of(value);
      return true;
    }
    if (!prepare(date_of, "SELECT date(?1)")) return false;
    sqlite3_stmt* statement = date_of.get();
    sqlite3_reset(statement);
    sqlite3_bind_value(statement, 1, value);
    if (sqlite3_step(statement) != SQLITE_ROW) return false;
    day.reset();
    if (sqlite3_column_type(statement, 0) == SQLITE_TEXT) {
      day = std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_reset(statement);
    return true;
  }

  bool paying(sqlite3_value* paid, sqlite3_value* due, Paying& found) {
    const auto plain_paid = plain_date(paid);
    const auto plain_due = plain_date(due);
    if (plain_paid && plain_due) {
      found.on_time = *plain_paid <= *plain_due;
      found.late = !found.on_time;
      found.days_late = (*plain_paid - *plain_due).count();
      return true;
    }
    if (!prepare(paying_of,
                 "SELECT date(?1) <= date(?2), date(?1) > date(?2),"
                 " CAST(julianday(date(?1)) - julianday(date(?2)) AS INTEGER)")) {
      return false;
    }
    sqlite3_stmt* statement = paying_of.get();
    sqlite3_reset(statement);
    sqlite3_bind_value(statement, 1, paid);
    sqlite3_bind_value(statement, 2, due);
    if (sqlite3_step(statement) != SQLITE_ROW) return false;
    found.on_time =
        sqlite3_column_type(statement, 0) != SQLITE_NULL && sqlite3_column_int(statement, 0) != 0;
    found.late =
        sqlite3_column_type(statement, 1) != SQLITE_NULL && sqlite3_column_int(statement, 1) != 0;
    found.days_late = sqlite3_column_int64(statement, 2);
    sqlite3_reset(statement);
    return true;
  }

  bool prepare(Statement& statement, const char* sql) {
    if (statement) return true;
    if (!dates) {
      sqlite3* raw = nullptr;
      const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
      dates.reset(raw);
      if (rc != SQLITE_OK) return false;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(dates.get(), sql, -1, &raw, nullptr) != SQLITE_OK) return false;
    statement.reset(raw);
    return true;
  }
};

namespace {

// Adds the row's value to a sum as SQLite's SUM does (its numeric type already applied).
void add_to_sum(Accumulator& sum, sqlite3_value* value, bool doubtful) {
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return;
  ++sum.count;
  if (doubtful) sum.untrusted = true;
  if (type == SQLITE_INTEGER) {
    const std::int64_t v = sqlite3_value_int64(value);
    sum.real += static_cast<double>(v);
    if (!sum.approx && !sum.overflow && __builtin_add_overflow(sum.integer, v, &sum.integer)) {
      sum.overflow = true;
    }
  } else {
    sum.real += sqlite3_value_double(value);
    sum.approx = true;
  }
}

struct Row {
  Row(Pass::State& row_state, sqlite3_value** row_values) : state(row_state), values(row_values) {}
  Pass::State& state;
  sqlite3_value** values;
  bool doubtful = false;  // a stored value a sum adds isn't a finite number
  bool paying_known = false;
  Paying paying;
  bool failed = false;
};

void add(Row& row, const Group& group, Reading& reading, Accumulator& to) {
  switch (reading.figure->measure) {
    case Measure::sum:
      add_to_sum(to, row.values[reading.value], row.doubtful);
      break;
    case Measure::count:
      ++to.count;
      break;
    case Measure::earliest_date: {
      sqlite3_value* const value = row.values[reading.value];
      // A plain date is its own date(): it is asked no more than whether it is earlier.
      if (plain_date(value)) {
        const std::string_view day(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                   static_cast<std::size_t>(sqlite3_value_bytes(value)));
        if (!to.earliest || day < *to.earliest) to.earliest = std::string(day);
        break;
      }
      std::optional<std::string> day;
      if (!row.state.date(value, day)) {
        row.failed = true;
      } else if (day && (!to.earliest || *day < *to.earliest)) {
        to.earliest = std::move(day);
      }
      break;
    }
    case Measure::paid_on_time:
    case Measure::paid_late:
    case Measure::days_late:
      if (!row.paying_known) {
        row.paying_known = true;
        if (!row.state.paying(row.values[group.dated], row.values[reading.value], row.paying)) {
          row.failed = true;
          return;
        }
      }
      if (reading.figure->measure == Measure::paid_on_time && row.paying.on_time) ++to.count;
      if (reading.figure->measure == Measure::paid_late && row.paying.late) ++to.count;
      if (reading.figure->measure == Measure::days_late && row.paying.late &&
          __builtin_add_overflow(to.integer, row.paying.days_late, &to.integer)) {
        to.overflow = true;
      }
      break;
    case Measure::oldest_days:
    case Measure::difference:
      break;
  }
}

// substr(date,1,10) as SQLite gives it: the first ten characters of a text (a number
// as its text), each a lead byte and the continuation bytes after it, up to a NUL;
// nothing for a blob or NULL, which no span holds.
std::string_view first_ten(sqlite3_value* date) {
  const int type = sqlite3_value_type(date);
  if (type == SQLITE_NULL || type == SQLITE_BLOB) return {};
  const auto* text = sqlite3_value_text(date);
  if (text == nullptr) return {};
  const unsigned char* end = text;
  for (int left = 10; *end != 0 && left > 0; --left) {
    if (*end++ >= 0xc0) {
      while ((*end & 0xc0) == 0x80) ++end;
    }
  }
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(end - text)};
}

void pass_step(sqlite3_context* context, int, sqlite3_value** values) {
  auto& state = *static_cast<Pass::State*>(sqlite3_user_data(context));
  Row row(state, values);
  bool not_number = false;
  for (const int summed : state.summed) {
    const int type = sqlite3_value_numeric_type(values[summed]);
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
      not_number = true;
      row.doubtful = true;
    } else if (type == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(values[summed]))) {
      row.doubtful = true;
    }
  }
  if (not_number) ++state.not_numbers;
  for (const Group& group : state.groups) {
    if (group.condition >= 0 && sqlite3_value_int(values[group.condition]) == 0) continue;
    sqlite3_value* const key = group.key >= 0 ? values[group.key] : nullptr;
    // A due date's place is NULL for a row the group doesn't read.
    if (group.by_due && sqlite3_value_type(key) == SQLITE_NULL) continue;
    for (const std::size_t r : group.undated) {
      add(row, group, state.readings[r], state.readings[r].spans[0]);
    }
    if (key == nullptr) continue;
    if (group.by_due) {
      const std::int64_t place = sqlite3_value_int64(key) - kNoDueDate;
      if (place < 0 || place >= static_cast<std::int64_t>(group.places.size())) continue;
      for (const auto& [r, s] : group.places[static_cast<std::size_t>(place)]) {
        add(row, group, state.readings[r], state.readings[r].spans[s]);
      }
      continue;
    }
    const std::string_view day = first_ten(key);
    const std::optional<int> month = month_number(day);
    if (!month) continue;
    const int index = *month - group.first_month;
    if (index < 0 || index >= static_cast<int>(group.places.size())) continue;
    for (const auto& [r, s] : group.places[static_cast<std::size_t>(index)]) {
      Reading& reading = state.readings[r];
      if (in_span(reading.day_spans[s], *month, day)) add(row, group, reading, reading.spans[s]);
    }
  }
  if (row.failed) sqlite3_result_error_nomem(context);
}

void pass_final(sqlite3_context* context) {
  sqlite3_result_null(context);
}

}  // namespace

bool in_pass(const suite::Figure& figure) {
  // A sum of a stored value (not of a product of two) is checked here as SUM reads it.
  const bool stored = std::all_of(figure.value.begin(), figure.value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  switch (figure.measure) {
    case Measure::sum:
    case Measure::count:
      return figure.spans != Spans::none || stored;
    case Measure::earliest_date:
    case Measure::paid_on_time:
    case Measure::paid_late:
    case Measure::days_late:
      return true;
    case Measure::oldest_days:
    case Measure::difference:
      return false;
  }
  return false;
}

Pass::Pass(std::span<const suite::Figure* const> figures, const Calendar& calendar)
    : state_(std::make_unique<State>()) {
  std::vector<std::string> arguments;
  const auto argument = [&arguments](std::string sql) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (arguments[i] == sql) return static_cast<int>(i);
    }
    arguments.push_back(std::move(sql));
    return static_cast<int>(arguments.size() - 1);
  };
  State& state = *state_;
  const auto find_group = [&state](const std::string& rows, const std::string& dated_by,
                                   bool by_due) {
    for (std::size_t g = 0; g < state.groups.size(); ++g) {
      const Group& group = state.groups[g];
      if (group.rows == rows && group.dated_by == dated_by && group.by_due == by_due) return g;
    }
    return state.groups.size();
  };
  // The dated groups first: a figure of one value over some rows then joins a group that
  // reads those rows already, so the rows' condition is asked once a row.
  for (const suite::Figure* figure : figures) {
    if (figure->spans == Spans::none) continue;
    const bool by_due = suite::by_due_date(figure->spans);
    const std::string rows(figure->rows);
    const std::string dated_by(figure->dated_by);
    if (find_group(rows, dated_by, by_due) != state.groups.size()) continue;
    Group group;
    group.rows = rows;
    group.dated_by = dated_by;
    group.by_due = by_due;
    if (by_due) {
      // Only the group's rows are placed: others give NULL and count nowhere.
      const std::string place = calendar.due_place_sql(dated_by);
      group.key = argument(rows.empty() ? place : "CASE WHEN " + rows + " THEN " + place + " END");
      group.places.resize(calendar.due_edges().size() + 2);
    } else {
      if (!rows.empty()) group.condition = argument(rows);
      // The date itself: its first ten characters are taken here, as substr() takes them.
      group.key = argument(dated_by);
    }
    state.groups.push_back(std::move(group));
  }
  for (const suite::Figure* figure : figures) {
    state.figures.push_back(figure);
    const std::string rows(figure->rows);
    std::size_t g = state.groups.size();
    if (figure->spans != Spans::none) {
      g = find_group(rows, std::string(figure->dated_by), suite::by_due_date(figure->spans));
    } else {
      for (std::size_t i = 0; i < state.groups.size() && g == state.groups.size(); ++i) {
        if (state.groups[i].rows == rows) g = i;
      }
      if (g == state.groups.size()) {
        Group group;
        group.rows = rows;
        if (!rows.empty()) group.condition = argument(rows);
        state.groups.push_back(std::move(group));
      }
    }
    Group& group = state.groups[g];
    Reading reading;
    reading.figure = figure;
    reading.group = g;
    if (!figure->value.empty()) reading.value = argument(std::string(figure->value));
    if (figure->measure == Measure::sum &&
        std::find(state.summed.begin(), state.summed.end(), reading.value) == state.summed.end()) {
      state.summed.push_back(reading.value);
    }
    const bool paying = figure->measure == Measure::paid_on_time ||
                        figure->measure == Measure::paid_late ||
                        figure->measure == Measure::days_late;
    if (paying) group.dated = argument(std::string(figure->dated_by));
    const std::size_t r = state.readings.size();
    if (figure->spans == Spans::none) {
      reading.spans.resize(1);
      group.undated.push_back(r);
    } else if (group.by_due) {
      const std::vector<DueSpan> spans = calendar.due_spans(figure->spans);
      reading.spans.resize(spans.size());
      for (std::size_t s = 0; s < spans.size(); ++s) {
        for (int place = spans[s].low; place <= spans[s].high; ++place) {
          group.places[static_cast<std::size_t>(place - kNoDueDate)].emplace_back(r, s);
        }
      }
    } else {
      reading.day_spans = calendar.day_spans(figure->spans);
      reading.spans.resize(reading.day_spans.size());
    }
    state.readings.push_back(std::move(reading));
  }
  // Each group of spans of days by month, from the group's first month.
  for (std::size_t g = 0; g < state.groups.size(); ++g) {
    Group& group = state.groups[g];
    if (group.by_due) continue;
    std::optional<std::pair<int, int>> months;
    for (const Reading& reading : state.readings) {
      if (reading.group != g) continue;
      for (const DaySpan& span : reading.day_spans) {
        if (span.empty()) continue;
        months = months ? std::pair(std::min(months->first, span.first_month),
                                    std::max(months->second, span.last_month))
                        : std::pair(span.first_month, span.last_month);
      }
    }
    if (!months) continue;
    group.first_month = months->first;
    group.places.resize(static_cast<std::size_t>(months->second - months->first + 1));
    for (std::size_t r = 0; r < state.readings.size(); ++r) {
      const Reading& reading = state.readings[r];
      if (reading.group != g) continue;
      for (std::size_t s = 0; s < reading.day_spans.size(); ++s) {
        const DaySpan& span = reading.day_spans[s];
        for (int month = span.first_month; month <= span.last_month; ++month) {
          group.places[static_cast<std::size_t>(month - group.first_month)].emplace_back(r, s);
        }
      }
    }
  }
  column_ = std::string(kPassFunction) + "(";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) column_ += ",";
    column_ += arguments[i];
  }
  column_ += ")";
}

Pass::~Pass() = default;

void Pass::add_to(sqlite3* connection) {
  // Direct only: a view or trigger of the tool's database can't call it and so can't
  // add rows of its choosing to the figures.
  sqlite3_create_function_v2(connection, kPassFunction, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                             state_.get(), nullptr, &pass_step, &pass_final, nullptr);
}

const std::vector<const suite::Figure*>& Pass::figures() const {
  return state_->figures;
}

std::vector<PassValue> Pass::values(std::size_t figure) const {
  const Reading& reading = state_->readings[figure];
  std::vector<PassValue> values;
  for (const Accumulator& sum : reading.spans) {
    PassValue value;
    value.untrusted = sum.untrusted;
    value.overflow = sum.overflow;
    switch (reading.figure->measure) {
      case Measure::sum:
        value.real = sum.count == 0 ? 0.0
                     : sum.approx   ? sum.real
                                    : static_cast<double>(sum.integer);
        if (!std::isfinite(value.real)) value.untrusted = true;
        // SQLite gives no float that isn't a number: its SUM is NULL, and so 0 here.
        if (std::isnan(value.real)) value.real = 0.0;
        break;
      case Measure::days_late:
        value.integer = sum.integer;
        break;
      case Measure::earliest_date:
        value.day = sum.earliest;
        break;
      default:
        value.integer = sum.count;
        break;
    }
    values.push_back(std::move(value));
  }
  return values;
}

std::int64_t Pass::not_numbers() const {
  return state_->not_numbers;
}

}  // namespace tallowby::snapshot
