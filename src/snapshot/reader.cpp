// Per-tool accounting and the reads: the name pass asks the tools' business tables for
// the name and currency, then each tool's table is read in one scan (scan_plan.h) that
// gives every figure of the tool in every span of the calendar (pass.h); what each tool
// could not give is kept per tool
// so that a fault in one database never costs another tool's figures, and the page
// can say, figure by figure, what wasn't read and why.
#include "snapshot/reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "snapshot/bounds.h"
#include "snapshot/calendar.h"
#include "snapshot/pass.h"
#include "snapshot/reasons.h"
#include "snapshot/scan_plan.h"
#include "snapshot/statement.h"
#include "snapshot/tool_db.h"
#include "suite/figures.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

namespace {

// Every statement is made of the fixed texts of the registry and of this file: nothing
// from outside is ever spliced in; the only values bound are the snapshot's date terms.
constexpr const char* kBusinessRow =
    "SELECT COALESCE(name,''), COALESCE(currency,'USD') FROM business WHERE id=1";

// A lock still held after the lock wait, or the statement bound: asking the same
// database again in this snapshot would only wait as long once more.
bool gives_up(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT;
}

// A file that is damaged, that the disk could not read, or whose table needs more
// temporary space than a read may use: reading the same table again, figure by figure,
// meets the same fault and only costs the time again.
bool fails_every_statement(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR ||
         primary == SQLITE_FULL;
}

using suite::Holder;
using suite::Measure;

// Every name `fields` can hold, in the order it lists them: the business's name and
// currency, the Summary's figures in Summary order, then the dashboard's own members
// in theirs.
const std::vector<std::string_view>& field_order() {
  static const std::vector<std::string_view> order = [] {
    std::vector<std::string_view> names = {"business_name", "currency"};
    for (const suite::Figure& figure : suite::figures()) {
      if (std::find(names.begin(), names.end(), figure.field) == names.end()) {
        names.push_back(figure.field);
      }
    }
    return names;
  }();
  return order;
}

std::size_t field_index(std::string_view field) {
  const auto& order = field_order();
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), field) - order.begin());
}

// Span `index` of the periods: the period times 3 plus the span (calendar.h).
Span& span_at(std::size_t index, Dashboard& dashboard) {
  Period& period = dashboard.periods[index / 3 % dashboard.periods.size()];
  return index % 3 == 0 ? period.itself : index % 3 == 1 ? period.previous : period.year_ago;
}

// The current periods (month, quarter, year) in the calendar's order.
Period& current_period(std::size_t index, Dashboard& dashboard) {
  constexpr std::array<std::size_t, 3> kCurrent = {0, 2, 3};
  return dashboard.periods[kCurrent[index % kCurrent.size()]];
}

Owed& owed(std::string_view field, std::size_t index, Dashboard& dashboard) {
  if (field == "receivables") return dashboard.receivables[index % dashboard.receivables.size()];
  if (field == "periods") return current_period(index, dashboard).expected;
  return dashboard.due_next_30;
}

// Puts span `index` of `figure`'s value where the dashboard keeps it: the figure's
// field names the Summary's field or the dashboard's member, its part the place within.
void put(const suite::Figure& figure, std::size_t index, const PassValue& value,
         Dashboard& dashboard) {
  const std::string_view field = figure.field;
  const std::string_view part = figure.part;
  if (figure.holder == Holder::summary) {
    std::size_t at = 0;
    for (const suite::Figure& other : suite::figures()) {
      if (&other == &figure) break;
      if (other.holder == Holder::summary) ++at;
    }
    FigureValue& slot = dashboard.summary.figures[at];
    slot.integer = value.integer;
    slot.real = value.real;
    return;
  }
  const bool money_in = part.ends_with("money_in");
  if (field == "months" || field == "year_months") {
    std::vector<Month>& months = dashboard.year_months;
    Month& month = field == "months" ? dashboard.months[index % kMonths]
                                     : months[std::min(index, months.size() - 1)];
    (money_in ? month.money_in : month.spent) = value.real;
  } else if (field == "last_month_to_date") {
    (money_in ? dashboard.last_month_to_date.money_in : dashboard.last_month_to_date.spent) =
        value.real;
  } else if (field == "overdue_total") {
    dashboard.overdue_total = value.real;
  } else if (field == "oldest_overdue_days") {
    dashboard.oldest_overdue_days =
        value.null ? std::nullopt : std::optional<std::int64_t>(value.integer);
  } else if (field == "due_soon_count") {
    dashboard.due_soon_count = value.integer;
  } else if (field == "due_soon_total") {
    dashboard.due_soon_total = value.real;
  } else if (field == "first_dates") {
    (money_in ? dashboard.first_money_in : dashboard.first_spent) = value.day;
  } else if (part == "count") {
    owed(field, index, dashboard).count = value.integer;
  } else if (part == "total") {
    owed(field, index, dashboard).total = value.real;
  } else if (part == "expected_count") {
    owed(field, index, dashboard).count = value.integer;
  } else if (part == "expected_total") {
    owed(field, index, dashboard).total = value.real;
  } else if (part == "later_money_in") {
    current_period(index, dashboard).later_money_in = value.real;
  } else if (part == "later_spent") {
    current_period(index, dashboard).later_spent = value.real;
  } else if (field == "periods") {
    Span& span = span_at(index, dashboard);
    if (part == "money_in") span.money_in = value.real;
    if (part == "spent") span.spent = value.real;
    if (part == "paid_on_time") span.paid_on_time = value.integer;
    if (part == "paid_late") span.paid_late = value.integer;
    if (part == "days_late") span.days_late = value.integer;
  }
}

// A figure's value from its column of a scan's row.
PassValue column_value(const suite::Figure& figure, sqlite3_stmt* row, int column) {
  PassValue value;
  switch (figure.measure) {
    case Measure::sum:
      value.real = real_column(row, column);
      break;
    case Measure::oldest_days:
      // CAST gives an integer or NULL (no overdue invoice, or a date SQLite can't read).
      value.null = sqlite3_column_type(row, column) != SQLITE_INTEGER;
      value.integer = value.null ? 0 : sqlite3_column_int64(row, column);
      break;
    default:
      value.integer = integer_column(row, column);
      break;
  }
  return value;
}

// SQLite's own account of a reason: its extended result code and message.
struct SqliteAccount {
  int code = 0;
  std::string message;
};

// What one snapshot learned about one tool's database.
struct ToolState {
  ToolState(const Limits& limits, const std::stop_token& stop)
      : fields(field_order().size()), lock_wait(limits.lock_wait, stop) {}

  Reason reason;           // the first reason the figures met; empty while all went well
  Reason business_reason;  // the name pass's, said only when the figures met none
  SqliteAccount account;   // behind `reason`
  SqliteAccount business_account;
  bool given_up = false;     // met a lock past its wait, or the statement bound
  bool absent = false;       // nothing (or a folder or named pipe) at its location
  std::vector<bool> fields;  // by field_order(): what it could not give
  LockWait lock_wait;        // this database's lock budget, across both passes

  void note(Reason why, SqliteAccount sqlite = {}) {
    if (!reason.empty()) return;
    reason = std::move(why);
    account = std::move(sqlite);
  }
  void note(const StepResult& row, std::string_view table) {
    note(reason_for(row, table), {row.code, row.message});
    if (gives_up(row.code)) given_up = true;
  }
  // The name pass, which asks for the business table, runs first; but an empty file
  // is better described by the table the tool's figures need.
  void note_business(Reason why, SqliteAccount sqlite) {
    if (!business_reason.empty()) return;
    business_reason = std::move(why);
    business_account = std::move(sqlite);
  }
  void mark_unread(std::string_view field) { fields[field_index(field)] = true; }
  bool any_unread() const { return std::find(fields.begin(), fields.end(), true) != fields.end(); }
  // The reason said for the tool: its figures' if they met one, else the name pass's.
  const Reason& reason_said() const { return reason.empty() ? business_reason : reason; }
  const SqliteAccount& account_said() const { return reason.empty() ? business_account : account; }
};

// One per registry row, in registry order.
class ToolStates {
 public:
  explicit ToolStates(const ReadOptions& options) {
    for (std::size_t i = 0; i < suite::tools().size(); ++i) {
      states_.emplace_back(options.limits, options.stop);
    }
  }

  // nullptr for a key the registry doesn't have, so no tool is ever blamed for
  // another's database.
  ToolState* find(std::string_view key) {
    const suite::ToolInfo* tool = suite::tool_info(key);
    if (tool == nullptr) return nullptr;
    return &states_[static_cast<std::size_t>(tool - suite::tools().data())];
  }
  ToolState& operator[](std::size_t index) { return states_[index]; }

 private:
  std::deque<ToolState> states_;  // a deque: each state stays where SQLite was told it is
};

// The tool's database for one pass, waiting for its lock out of the tool's budget;
// empty when there is nothing to read, with what was found noted.
Connection open_for_pass(const std::string& data_folder, std::string_view key,
                         const ReadOptions& options, ToolState& state) {
  if (options.before_database) options.before_database(key);
  ToolDb db = open_tool_db(data_folder, key, options.limits);
  if (!db.connection) {
    if (db.absent) state.absent = true;
    if (!db.unread.empty()) state.note(db.unread, {db.sqlite_code, std::move(db.sqlite_message)});
    return {};
  }
  if (const int rc = state.lock_wait.attach(db.connection.get()); rc != SQLITE_OK) {
    state.note(reason::other, {rc, sqlite_message(db.connection.get(), rc)});
    return {};
  }
  return std::move(db.connection);
}

// The tools that keep a business table, in the order the name pass asks them.
std::vector<const suite::ToolInfo*> name_pass_order() {
  std::vector<const suite::ToolInfo*> order;
  for (const suite::ToolInfo& tool : suite::tools()) {
    if (tool.name_order > 0) order.push_back(&tool);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->name_order < b->name_order; });
  return order;
}

// Name and currency for the Summary from the first tools' databases that have them,
// and each tool's own currency. A business row that is missing or not text gives
// nothing, quietly. When no tool gives a business row at all, the first tool whose
// business table could not be read is said not to give the name and currency.
void read_business(const std::string& data_folder, const ReadOptions& options,
                   const Calendar& calendar, ToolStates& states, Dashboard& dashboard) {
  Summary& summary = dashboard.summary;
  bool named = false;  // the Summary has its name: later tools give only their currency
  bool given = false;  // some tool gave a business row
  ToolState* first_failed = nullptr;
  std::vector<std::pair<std::string_view, std::string>> currencies;
  for (const suite::ToolInfo* tool : name_pass_order()) {
    ToolState* state = states.find(tool->key);
    if (options.stop.stop_requested()) return;
    const Connection connection = open_for_pass(data_folder, tool->key, options, *state);
    if (!connection) continue;
    const StepResult row = step_once(connection.get(), kBusinessRow, options, calendar);
    if (row.code != SQLITE_ROW) {
      if (row.code != SQLITE_DONE) {
        state->note_business(reason_for(row, "business"), {row.code, row.message});
        if (gives_up(row.code)) state->given_up = true;
        if (first_failed == nullptr) first_failed = state;
      }
      continue;
    }
    std::optional<std::string> name = text_column(row.statement.get(), 0);
    std::optional<std::string> currency = text_column(row.statement.get(), 1);
    if (!name || !currency) continue;
    given = true;
    if (!currency->empty()) currencies.emplace_back(tool->key, *currency);
    if (named) continue;
    if (!name->empty()) summary.business_name = std::move(*name);
    if (summary.currency == "USD" && !currency->empty()) summary.currency = std::move(*currency);
    named = !summary.business_name.empty();
  }
  if (!given && first_failed != nullptr) {
    first_failed->mark_unread("business_name");
    first_failed->mark_unread("currency");
  }
  for (const suite::ToolInfo& tool : suite::tools()) {
    for (auto& [key, currency] : currencies) {
      if (key == tool.key) dashboard.currencies.emplace_back(key, std::move(currency));
    }
  }
}

// The reason a sum of `tool` can't be trusted: values that aren't numbers, or a total
// too large.
Reason untrusted_reason(const suite::ToolInfo& tool, std::int64_t not_numbers) {
  return not_numbers > 0 ? not_numbers_reason(tool, not_numbers) : too_large_reason(tool);
}

// Stores one scan's row: every column figure and what its check found, and every value
// of the pass.
void take_row(const suite::ToolInfo& tool, const ScanPlan& plan, const Pass* pass,
              sqlite3_stmt* row, ToolState& state, Dashboard& dashboard) {
  const CheckFound found = check_found(row, plan);
  const std::int64_t not_numbers =
      std::max(found.not_numbers, pass != nullptr ? pass->not_numbers() : 0);
  bool untrusted = false;
  for (std::size_t i = 0; i < plan.figures.size(); ++i) {
    const suite::Figure& figure = *plan.figures[i];
    const PassValue value = column_value(figure, row, static_cast<int>(i));
    put(figure, 0, value, dashboard);
    // The value stays as SQLite gave it (get_summary must not change), but it is no
    // figure to trust: it met a value that isn't a number, or isn't finite.
    if (figure.measure != Measure::sum) continue;
    const auto checked = std::find(plan.checked.begin(), plan.checked.end(), &figure);
    const auto bit = static_cast<std::size_t>(checked - plan.checked.begin());
    if ((found.marked >> bit & 1) != 0 || !std::isfinite(value.real)) {
      state.mark_unread(figure.field);
      untrusted = true;
    }
  }
  if (pass != nullptr) {
    for (std::size_t f = 0; f < pass->figures().size(); ++f) {
      const suite::Figure& figure = *pass->figures()[f];
      const std::vector<PassValue> values = pass->values(f);
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].overflow) {
          // What SQLite's SUM says of the same rows: its statement fails.
          StepResult failed;
          failed.code = SQLITE_ERROR;
          failed.prepared = true;
          failed.message = "integer overflow";
          state.note(failed, tool.table);
          state.mark_unread(figure.field);
          continue;
        }
        put(figure, i, values[i], dashboard);
        if (values[i].untrusted) {
          state.mark_unread(figure.field);
          untrusted = true;
        }
      }
    }
  }
  if (untrusted) state.note(untrusted_reason(tool, not_numbers));
}

// A row of the plan's scan that has every column the plan reads.
bool is_whole_row(const StepResult& row, const ScanPlan& plan) {
  return row.code == SQLITE_ROW && sqlite3_column_count(row.statement.get()) == plan.columns;
}

// Reads `columns` and `dated` (the pass's figures) in one scan; nullopt when it can't
// be read at all, else whether each figure of it was read.
StepResult scan(sqlite3* connection, const suite::ToolInfo& tool,
                std::span<const suite::Figure* const> columns,
                std::span<const suite::Figure* const> dated, const ReadOptions& options,
                const Calendar& calendar, ToolState& state, Dashboard& dashboard) {
  add_check(connection);
  std::optional<Pass> pass;
  if (!dated.empty()) {
    pass.emplace(dated, calendar);
    pass->add_to(connection);
  }
  const ScanPlan plan = plan_scan(tool, columns, pass ? pass->column() : std::string());
  StepResult row = step_once(connection, plan.sql.c_str(), options, calendar);
  if (is_whole_row(row, plan)) {
    take_row(tool, plan, pass ? &*pass : nullptr, row.statement.get(), state, dashboard);
  } else if (row.code == SQLITE_ROW) {
    // A scan text that disagrees with its plan: no column of it is read.
    row.code = SQLITE_ERROR;
    row.message = "the scan gave other columns than asked";
  }
  return row;
}

// False when the table can't be read at all (locked past its wait, too slow, damaged),
// so that no other statement asks it again.
bool read_table(sqlite3* connection, const suite::ToolInfo& tool,
                std::span<const suite::Figure* const> figures, const ReadOptions& options,
                const Calendar& calendar, ToolState& state, Dashboard& dashboard) {
  std::vector<const suite::Figure*> columns;
  std::vector<const suite::Figure*> dated;
  for (const suite::Figure* figure : figures)
    (in_pass(*figure) ? dated : columns).push_back(figure);
  const StepResult row =
      scan(connection, tool, columns, dated, options, calendar, state, dashboard);
  if (row.code == SQLITE_ROW || row.code == SQLITE_DONE) return true;
  if (gives_up(row.code) || fails_every_statement(row.code)) {
    state.note(row, tool.table);
    for (const suite::Figure* figure : figures) state.mark_unread(figure->field);
    return false;
  }
  // One figure failed (a missing column, say) and took the scan with it: read the
  // figures one scan each, in the same form, so the others still count.
  for (const suite::Figure* figure : figures) {
    if (state.given_up) {
      state.mark_unread(figure->field);
      continue;
    }
    const std::span<const suite::Figure* const> one(&figure, 1);
    const bool own_column = !in_pass(*figure);
    const StepResult alone =
        scan(connection, tool, own_column ? one : decltype(one){},
             own_column ? decltype(one){} : one, options, calendar, state, dashboard);
    if (alone.code != SQLITE_ROW && alone.code != SQLITE_DONE) {
      state.note(alone, tool.table);
      state.mark_unread(figure->field);
    }
  }
  return true;
}

void read_figures(const std::string& data_folder, const ReadOptions& options,
                  const Calendar& calendar, ToolStates& states, Dashboard& dashboard) {
  for (const suite::ToolInfo& tool : suite::tools()) {
    std::vector<const suite::Figure*> figures;
    for (const suite::Figure& figure : suite::figures()) {
      if (figure.tool == tool.key && (is_column(figure) || in_pass(figure))) {
        figures.push_back(&figure);
      }
    }
    if (figures.empty()) continue;
    if (options.stop.stop_requested()) return;
    ToolState& state = *states.find(tool.key);
    if (state.given_up) state.note(state.business_reason, state.business_account);
    bool read = false;
    // Met locked or too slow in the name pass a moment ago: asking again would only
    // cost the same wait once more, and the reason is already known.
    if (!state.given_up) {
      const Connection connection = open_for_pass(data_folder, tool.key, options, state);
      if (connection) {
        read_table(connection.get(), tool, figures, options, calendar, state, dashboard);
        read = true;
      }
    }
    // A database that is there but could not be opened gives none of its figures.
    if (!read && !state.reason.empty()) {
      for (const suite::Figure* figure : figures) state.mark_unread(figure->field);
    }
  }
}

// The figures made of others: their values, and for each tool that lost one of the
// figures they are made of, the figure itself too.
void make_derived(ToolStates& states, Dashboard& dashboard) {
  for (const suite::Figure& figure : suite::figures()) {
    if (figure.measure != Measure::difference) continue;
    PassValue value;
    value.real =
        dashboard.summary.real(figure.made_of[0]) - dashboard.summary.real(figure.made_of[1]);
    put(figure, 0, value, dashboard);
    for (std::size_t i = 0; i < suite::tools().size(); ++i) {
      ToolState& state = states[i];
      for (const std::string_view part : figure.made_of) {
        if (!part.empty() && state.fields[field_index(part)]) state.mark_unread(figure.field);
      }
    }
  }
}

Result<Dashboard> read_dashboard(const ReadOptions& options) {
  Result<std::string> folder = suite::data_folder();
  if (!folder) return Failure{folder.error()};
  const std::string& data_folder = folder.value();
  Result<Calendar> read = read_calendar();
  if (!read) return Failure{read.error()};
  const Calendar& calendar = read.value();

  Dashboard dashboard;
  Summary& summary = dashboard.summary;
  const auto tools = suite::tools();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    summary.installed[i] = suite::is_installed(tools[i].key);
    if (summary.installed[i]) ++summary.installed_count;
  }
  dashboard.today = calendar.today();
  const auto& six = calendar.day_spans(suite::Spans::six_months);
  for (std::size_t k = 0; k < kMonths && k < six.size(); ++k) {
    dashboard.months[k].month = six[k].first.substr(0, 7);
  }
  const DaySpan& to_date = calendar.day_spans(suite::Spans::last_month_to_date).front();
  dashboard.last_month_to_date.month = to_date.first.substr(0, 7);
  dashboard.last_month_to_date.through = to_date.through;
  for (const DaySpan& month : calendar.day_spans(suite::Spans::chart_years)) {
    dashboard.year_months.push_back({month.first.substr(0, 7)});
  }
  const auto& spans = calendar.day_spans(suite::Spans::periods);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    Span& span = span_at(i, dashboard);
    span.from = spans[i].first;
    span.through = spans[i].last;
  }

  ToolStates states(options);
  read_business(data_folder, options, calendar, states, dashboard);
  read_figures(data_folder, options, calendar, states, dashboard);
  if (options.stop.stop_requested()) return Failure{std::string(kStopped)};
  make_derived(states, dashboard);

  const auto& order = field_order();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    ToolState& state = states[i];
    if (state.any_unread()) {
      Unread unread{std::string(tools[i].key),
                    state.reason_said().words,
                    std::string(state.reason_said().code),
                    {},
                    suite::tool_db_path(data_folder, tools[i].key).value_or(std::string()),
                    state.account_said().code,
                    state.account_said().message};
      for (std::size_t f = 0; f < order.size(); ++f) {
        if (state.fields[f]) unread.fields.emplace_back(order[f]);
      }
      dashboard.unread.push_back(std::move(unread));
    } else if (state.absent) {
      dashboard.absent.emplace_back(tools[i].key);
    }
  }
  return dashboard;
}

}  // namespace

Result<Dashboard> get_dashboard(const ReadOptions& options) {
  return read_dashboard(options);
}

Result<Summary> get_summary(const ReadOptions& options) {
  Result<Dashboard> dashboard = read_dashboard(options);
  if (!dashboard) return Failure{dashboard.error()};
  return std::move(dashboard).value().summary;
}

}  // namespace tallowby::snapshot
