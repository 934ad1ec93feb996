// Per-tool accounting and the read passes: the name pass asks the tools' business
// tables for the name and currency, the figures pass reads each tool's figures in one
// scan of its table (scan_plan.h), and what each tool could not give is kept per tool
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
#include "snapshot/clock.h"
#include "snapshot/reasons.h"
#include "snapshot/scan_plan.h"
#include "snapshot/statement.h"
#include "snapshot/tool_db.h"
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

// A file that is damaged or that the disk could not read: reading the same table
// again, figure by figure, meets the same fault and only doubles the time.
bool fails_every_statement(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR;
}

using suite::Aggregate;
using suite::Place;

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

// Where `figure`'s value is kept in `dashboard`, by its kind: a float, an integer, or
// an age that may be null. Exactly one is not nullptr.
struct Slot {
  double* real = nullptr;
  std::int64_t* integer = nullptr;
  std::optional<std::int64_t>* days = nullptr;
};

// Span `index` of the periods: the period times 3 plus the span (registry.h).
Span& span_at(std::size_t index, Dashboard& dashboard) {
  Period& period = dashboard.periods[index / 3 % dashboard.periods.size()];
  return index % 3 == 0 ? period.itself : index % 3 == 1 ? period.previous : period.year_ago;
}

Slot slot_of(const suite::Figure& figure, Dashboard& dashboard) {
  const auto month = [&dashboard, &figure]() -> Month& {
    return dashboard.months[kMonths - 1 - static_cast<std::size_t>(figure.back)];
  };
  switch (figure.place) {
    case Place::summary: {
      std::size_t index = 0;
      for (const suite::Figure& other : suite::figures()) {
        if (&other == &figure) break;
        if (other.place == Place::summary) ++index;
      }
      FigureValue& value = dashboard.summary.figures[index];
      if (figure.aggregate == Aggregate::count) return {nullptr, &value.integer};
      return {&value.real};
    }
    case Place::months_money_in:
      return {&month().money_in};
    case Place::months_spent:
      return {&month().spent};
    case Place::compare_money_in:
      return {&dashboard.last_month_to_date.money_in};
    case Place::compare_spent:
      return {&dashboard.last_month_to_date.spent};
    case Place::overdue_total:
      return {&dashboard.overdue_total};
    case Place::oldest_overdue_days:
      return {nullptr, nullptr, &dashboard.oldest_overdue_days};
    case Place::due_soon_count:
      return {nullptr, &dashboard.due_soon_count};
    case Place::due_soon_total:
      return {&dashboard.due_soon_total};
    case Place::period_money_in:
      return {&span_at(static_cast<std::size_t>(figure.back), dashboard).money_in};
    case Place::period_spent:
      return {&span_at(static_cast<std::size_t>(figure.back), dashboard).spent};
    case Place::year_months_money_in:  // a value per month: see read_month_sums
    case Place::year_months_spent:
      break;
  }
  return {};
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
void read_business(const std::string& data_folder, const ReadOptions& options, const Clock& clock,
                   ToolStates& states, Dashboard& dashboard) {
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
    const StepResult row = step_once(connection.get(), kBusinessRow, options, clock);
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

void set_figure(const suite::Figure& figure, sqlite3_stmt* row, int column, Dashboard& dashboard) {
  const Slot slot = slot_of(figure, dashboard);
  if (slot.real != nullptr) *slot.real = real_column(row, column);
  if (slot.integer != nullptr) *slot.integer = integer_column(row, column);
  if (slot.days != nullptr) {
    // CAST gives an integer or NULL (no overdue invoice, or a date SQLite can't read).
    if (sqlite3_column_type(row, column) == SQLITE_INTEGER) {
      *slot.days = sqlite3_column_int64(row, column);
    } else {
      slot.days->reset();
    }
  }
}

// Stores one scan's row: every figure, and what its check found.
void take_row(const suite::ToolInfo& tool, const ScanPlan& plan, sqlite3_stmt* row,
              ToolState& state, Dashboard& dashboard) {
  for (std::size_t i = 0; i < plan.figures.size(); ++i) {
    set_figure(*plan.figures[i], row, static_cast<int>(i), dashboard);
  }
  if (plan.check < 0) return;
  const CheckFound found = check_found(row, plan);
  bool untrusted = false;
  for (std::size_t i = 0; i < plan.checked.size(); ++i) {
    const suite::Figure& figure = *plan.checked[i];
    // The value stays as SQLite gave it (get_summary must not change), but it is no
    // figure to trust: it met a value that isn't a number, or isn't finite.
    if ((found.marked >> i & 1) != 0 || !std::isfinite(*slot_of(figure, dashboard).real)) {
      state.mark_unread(figure.field);
      untrusted = true;
    }
  }
  if (untrusted) {
    state.note(found.not_numbers > 0 ? not_numbers_reason(tool, found.not_numbers)
                                     : too_large_reason(tool));
  }
}

// A row of the plan's scan that has every column the plan reads.
bool is_whole_row(const StepResult& row, const ScanPlan& plan) {
  return row.code == SQLITE_ROW && sqlite3_column_count(row.statement.get()) == plan.columns;
}

// False when the table can't be read at all (locked past its wait, too slow, damaged),
// so that no other statement asks it again.
bool read_table(sqlite3* connection, const suite::ToolInfo& tool,
                std::span<const suite::Figure* const> figures, const ReadOptions& options,
                const Clock& clock, ToolState& state, Dashboard& dashboard) {
  add_check(connection);
  const ScanPlan whole = plan_scan(tool, figures);
  const StepResult row = step_once(connection, whole.sql.c_str(), options, clock);
  if (is_whole_row(row, whole)) {
    take_row(tool, whole, row.statement.get(), state, dashboard);
    return true;
  }
  if (row.code == SQLITE_DONE) return true;  // an aggregate always gives a row
  if (gives_up(row.code) || fails_every_statement(row.code)) {
    state.note(row, tool.table);
    for (const suite::Figure* figure : figures) state.mark_unread(figure->field);
    return false;
  }
  // One figure failed (an integer sum that overflows, a missing column) and took the
  // scan with it: read the figures one scan each, in the same form, so the others
  // still count.
  for (const suite::Figure* figure : figures) {
    if (state.given_up) {
      state.mark_unread(figure->field);
      continue;
    }
    const ScanPlan single = plan_scan(tool, std::span(&figure, 1));
    const StepResult one = step_once(connection, single.sql.c_str(), options, clock);
    if (is_whole_row(one, single)) {
      take_row(tool, single, one.statement.get(), state, dashboard);
    } else if (one.code == SQLITE_ROW) {
      // A scan text that disagrees with its plan: no column of it is read.
      state.note(reason::other);
      state.mark_unread(figure->field);
    } else if (one.code != SQLITE_DONE) {
      state.note(one, tool.table);
      state.mark_unread(figure->field);
    }
  }
  return true;
}

// A month_sums figure, in its own statement on the connection of its tool's scan. Its
// months keep 0 unless the whole statement is read; a month that met a value that isn't
// a finite number keeps what SQLite gave, but the figure is no figure to trust.
void read_month_sums(sqlite3* connection, const suite::ToolInfo& tool, const suite::Figure& figure,
                     const ReadOptions& options, const Clock& clock, ToolState& state,
                     Dashboard& dashboard) {
  const ScanPlan plan = plan_month_sums(tool, figure);
  std::vector<Month>& months = dashboard.year_months;
  std::vector<double> sums(months.size(), 0.0);
  CheckFound found;
  bool whole = true;
  const StepResult done =
      step_rows(connection, plan.sql.c_str(), options, clock, [&](sqlite3_stmt* row) {
        if (sqlite3_column_count(row) != plan.columns) {
          whole = false;
          return;
        }
        const std::optional<std::string> name = text_column(row, 0);
        const auto month = std::find_if(months.begin(), months.end(), [&name](const Month& m) {
          return name && m.month == *name;
        });
        // A group whose first seven characters name no month of the chart (2025-1-)
        // adds nothing, as it adds to no month's single statement.
        if (month == months.end()) return;
        const double sum = real_column(row, 1);
        sums[static_cast<std::size_t>(month - months.begin())] = sum;
        const CheckFound group = check_found(row, plan);
        found.marked |= group.marked;
        found.not_numbers += group.not_numbers;
        if (!std::isfinite(sum)) found.marked |= 1;
      });
  if (done.code != SQLITE_DONE || !whole) {
    if (!whole) {
      state.note(reason::other);
    } else {
      state.note(done, tool.table);
    }
    state.mark_unread(figure.field);
    return;
  }
  const bool money_in = figure.place == Place::year_months_money_in;
  for (std::size_t i = 0; i < months.size(); ++i) {
    (money_in ? months[i].money_in : months[i].spent) = sums[i];
  }
  if (found.marked != 0) {
    state.mark_unread(figure.field);
    state.note(found.not_numbers > 0 ? not_numbers_reason(tool, found.not_numbers)
                                     : too_large_reason(tool));
  }
}

void read_figures(const std::string& data_folder, const ReadOptions& options, const Clock& clock,
                  ToolStates& states, Dashboard& dashboard) {
  for (const suite::ToolInfo& tool : suite::tools()) {
    std::vector<const suite::Figure*> figures;
    std::vector<const suite::Figure*> month_sums;  // each a statement after the scan
    for (const suite::Figure& figure : suite::figures()) {
      if (figure.tool != tool.key) continue;
      if (is_scanned(figure)) figures.push_back(&figure);
      if (figure.aggregate == Aggregate::month_sums) month_sums.push_back(&figure);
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
        const bool readable =
            read_table(connection.get(), tool, figures, options, clock, state, dashboard);
        for (const suite::Figure* figure : month_sums) {
          if (readable && !state.given_up) {
            read_month_sums(connection.get(), tool, *figure, options, clock, state, dashboard);
          } else {
            state.mark_unread(figure->field);
          }
        }
        read = true;
      }
    }
    // A database that is there but could not be opened gives none of its figures.
    if (!read && !state.reason.empty()) {
      for (const suite::Figure* figure : figures) state.mark_unread(figure->field);
      for (const suite::Figure* figure : month_sums) state.mark_unread(figure->field);
    }
  }
}

// The figures made of others: their values, and for each tool that lost one of the
// figures they are made of, the figure itself too.
void make_derived(ToolStates& states, Dashboard& dashboard) {
  // The figure named `field` with `back` (registry.h's made_of_back): the Summary's, or
  // one of the same tool's.
  const auto value = [&dashboard](const suite::Figure& made, std::string_view field) {
    for (const suite::Figure& figure : suite::figures()) {
      if (figure.field == field && figure.back == made.made_of_back &&
          (figure.place == Place::summary || figure.tool == made.tool) && &figure != &made) {
        return *slot_of(figure, dashboard).real;
      }
    }
    return 0.0;
  };
  for (const suite::Figure& figure : suite::figures()) {
    if (figure.aggregate == Aggregate::difference) {
      *slot_of(figure, dashboard).real =
          value(figure, figure.made_of[0]) - value(figure, figure.made_of[1]);
    } else if (figure.aggregate == Aggregate::copy_of) {
      *slot_of(figure, dashboard).real = value(figure, figure.made_of[0]);
    } else {
      continue;
    }
    for (std::size_t i = 0; i < suite::tools().size(); ++i) {
      if (!figure.tool.empty() && figure.tool != suite::tools()[i].key) continue;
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
  Result<Clock> read = read_clock();
  if (!read) return Failure{read.error()};
  const Clock& clock = read.value();

  Dashboard dashboard;
  Summary& summary = dashboard.summary;
  const auto tools = suite::tools();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    summary.installed[i] = suite::is_installed(tools[i].key);
    if (summary.installed[i]) ++summary.installed_count;
  }
  dashboard.today = clock.today;
  for (std::size_t k = 0; k < kMonths; ++k)
    dashboard.months[kMonths - 1 - k].month = clock.months[k];
  dashboard.last_month_to_date.month = clock.months[1];
  dashboard.last_month_to_date.through = clock.through;
  for (const std::string& month : clock.year_months) dashboard.year_months.push_back({month});
  for (std::size_t i = 0; i < clock.spans.size(); ++i) {
    Span& span = span_at(i, dashboard);
    span.from = clock.spans[i].from;
    span.through = clock.spans[i].through;
  }

  ToolStates states(options);
  read_business(data_folder, options, clock, states, dashboard);
  read_figures(data_folder, options, clock, states, dashboard);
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
