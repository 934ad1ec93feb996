#include "snapshot/reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "snapshot/bounds.h"
#include "snapshot/regular_file_vfs.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

namespace {

// Every statement is made of the fixed texts of the registry and of this file: nothing
// from outside is ever spliced in; the only values bound are the snapshot's date terms.
constexpr const char* kBusinessRow =
    "SELECT COALESCE(name,''), COALESCE(currency,'USD') FROM business WHERE id=1";

// What the user is told about a database that is there but could not be read in full.
constexpr std::string_view kDamaged = "the database file is damaged";
constexpr std::string_view kNotTallowby = "the database is not a Tallowby database";
constexpr std::string_view kBusy = "the database is busy (another program is writing to it)";
constexpr std::string_view kNoPermission = "you don't have permission to read it";
constexpr std::string_view kTooSlow = "reading it took too long";
constexpr std::string_view kTooLarge = "a value in it is too large to read";
constexpr std::string_view kNotCalculated = "one of its figures couldn't be calculated";
constexpr std::string_view kDiskError = "the disk reported an error while reading it";
constexpr std::string_view kNoMemory = "there wasn't enough memory to read it";
constexpr std::string_view kCantOpen = "the database file couldn't be opened";
constexpr std::string_view kOther = "the database couldn't be read";

// One statement prepared and stepped once under the statement bound.
struct FirstRow {
  Statement statement;
  int code = SQLITE_OK;   // SQLITE_ROW, SQLITE_DONE, or the (extended) code that stopped it
  bool prepared = false;  // false when it failed while being prepared
  std::string missing;    // "table NAME" or "column NAME" the statement needs and lacks
  std::string message;    // SQLite's message when it failed
};

// SQLite's message on `connection` (its generic text for `code` without one), and for
// a file that could not be opened or read, the system's error behind it.
std::string sqlite_message(sqlite3* connection, int code) {
  if (connection == nullptr) return sqlite3_errstr(code);
  std::string message = sqlite3_errmsg(connection);
  const int primary = code & 0xff;
  if (const int system = sqlite3_system_errno(connection);
      system != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR)) {
    message += ": " + platform::os_error_text(system);
  }
  return message;
}

// A tool's description, split where the registry keeps lists as blank-separated words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) found.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return found;
}

// The tables and columns the hub's statements name. Only these are ever quoted back
// to the user: a name from anywhere else (a view's own text) comes from the file.
bool is_own_name(std::string_view name) {
  for (const std::string_view business : {"business", "id", "name", "currency"}) {
    if (name == business) return true;
  }
  for (const suite::ToolInfo& tool : suite::tools()) {
    if (name == tool.table) return true;
    for (const std::string& column : words(tool.columns)) {
      if (column == name) return true;
    }
  }
  return false;
}

// What SQLite's "no such table: T" or "no such column: C" names, when it is one of ours.
std::string missing_name(sqlite3* connection) {
  const std::string_view message = sqlite3_errmsg(connection);
  for (const std::string_view kind : {"table", "column"}) {
    const std::string prefix = "no such " + std::string(kind) + ": ";
    if (!message.starts_with(prefix)) continue;
    std::string_view name = message.substr(prefix.size());
    if (name.starts_with("main.")) name.remove_prefix(5);
    if (is_own_name(name)) return std::string(kind) + " " + std::string(name);
  }
  return {};
}

// The snapshot's one clock: every date term its statements use, taken once from
// SQLite's clock (the local date, as the tools' own statements would read it) when the
// snapshot starts, and bound into every statement of every database, so that one
// snapshot never mixes two days or two months.
struct Clock {
  std::string today;                        // YYYY-MM-DD
  std::array<std::string, kMonths> months;  // [k]: k months before this one, YYYY-MM
  std::string week_end;                     // today + 7 days: due soon is before it
  std::string through;                      // last day of last month's comparable span

  // The value of the statement parameter `name` (":today"), or nullptr.
  const std::string* term(std::string_view name) const {
    if (name == ":today") return &today;
    if (name == ":week_end") return &week_end;
    if (name == ":through") return &through;
    for (std::size_t k = 0; k < kMonths; ++k) {
      if (name == ":month_" + std::to_string(k)) return &months[k];
    }
    return nullptr;
  }
};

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

constexpr std::string_view kNoClock = "the clock couldn't be read";

// Prepares `sql`, binds the clock's terms to its parameters and steps it once, under
// the statement bound.
FirstRow first_row(sqlite3* connection, const char* sql, const ReadOptions& options,
                   const Clock& clock) {
  FirstRow row;
  StatementBound bound(connection, options.limits.statement_bound, options.stop);
  row.statement = prepare(connection, sql, &row.code);
  if (!row.statement) {
    if (row.code == SQLITE_OK) row.code = SQLITE_ERROR;  // nothing to run
    if (row.code == SQLITE_ERROR) row.missing = missing_name(connection);
  } else {
    row.prepared = true;
    sqlite3_stmt* const statement = row.statement.get();
    for (int i = 1; i <= sqlite3_bind_parameter_count(statement); ++i) {
      const char* name = sqlite3_bind_parameter_name(statement, i);
      const std::string* term = name != nullptr ? clock.term(name) : nullptr;
      if (term != nullptr) {
        sqlite3_bind_text(statement, i, term->data(), static_cast<int>(term->size()),
                          SQLITE_STATIC);
      }
    }
    bound.restart();
    row.code = sqlite3_step(statement);
  }
  if (row.code != SQLITE_ROW && row.code != SQLITE_DONE) {
    row.message = sqlite_message(connection, row.code);
  }
  return row;
}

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

std::string_view code_reason(const FirstRow& row) {
  switch (row.code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kDamaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kBusy;
    case SQLITE_INTERRUPT:
      return kTooSlow;
    case SQLITE_TOOBIG:
      return kTooLarge;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kNoPermission;
    case SQLITE_IOERR:
      return kDiskError;
    case SQLITE_NOMEM:
      return kNoMemory;
    case SQLITE_ERROR:
      // Preparing fails like this for a missing table or column; running, for a
      // figure that can't be computed (an integer sum that overflows).
      return row.prepared ? kNotCalculated : kNotTallowby;
    default:
      return kOther;
  }
}

// Why `row`'s statement on `table` failed, in the user's words.
std::string reason_for(const FirstRow& row, std::string_view table) {
  if (row.missing.starts_with("table ")) return "it has no " + row.missing.substr(6) + " table";
  if (row.missing.starts_with("column ")) {
    return "its " + std::string(table) + " table has no " + row.missing.substr(7) + " column";
  }
  return std::string(code_reason(row));
}

std::string_view open_failure_reason(sqlite3* connection, int code) {
  if ((code & 0xff) == SQLITE_CANTOPEN) {
    const std::error_code error(connection != nullptr ? sqlite3_system_errno(connection) : 0,
                                std::system_category());
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
      return kNoPermission;
    }
    return kCantOpen;
  }
  if ((code & 0xff) == SQLITE_NOMEM) return kNoMemory;
  return kOther;
}

// Column `index` of the current row as a float: NULL as 0.0, INTEGER converted, REAL
// as is, anything else 0.0.
double real_column(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, index);
    default:
      return 0.0;
  }
}

// Column `index` of the current row when it is an INTEGER, else 0.
std::int64_t integer_column(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_INTEGER) return 0;
  return sqlite3_column_int64(statement, index);
}

// Column `index` of the current row when SQLite holds it as TEXT in valid UTF-8.
std::optional<std::string> text_column(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  const int length = sqlite3_column_bytes(statement, index);
  if (bytes == nullptr) return std::nullopt;  // out of memory
  std::string text(bytes, static_cast<std::size_t>(length));
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The snapshot's clock from a connection of its own, before any database is opened.
Result<Clock> read_clock() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READONLY, nullptr);
  const Connection connection(raw);
  if (rc != SQLITE_OK) return Failure{std::string(kNoClock)};
  const FirstRow row = first_row(connection.get(), kClockSql, ReadOptions{}, Clock{});
  if (row.code != SQLITE_ROW) return Failure{std::string(kNoClock)};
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

// The figures, per tool, come from the registry (suite/registry.h): each one its
// aggregate over the rows of its condition. A tool's figures are read in one scan of
// its table, each aggregate seeing only its own rows through FILTER, in table order,
// so each gives what its statement alone gives on a table without indexes.
using suite::Aggregate;
using suite::Member;

// Read in the scan of its tool's table (the others are made of figures read so).
bool is_scanned(const suite::Figure& figure) {
  return figure.aggregate == Aggregate::sum || figure.aggregate == Aggregate::count ||
         figure.aggregate == Aggregate::oldest_days;
}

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

// The Summary figure named `field`, or nullptr.
const suite::Figure* summary_figure(std::string_view field) {
  for (const suite::Figure& figure : suite::figures()) {
    if (figure.member == Member::summary && figure.field == field) return &figure;
  }
  return nullptr;
}

// Where `figure`'s value is kept in `dashboard`, by its kind: a float, an integer, or
// an age that may be null. Exactly one is not nullptr.
struct Slot {
  double* real = nullptr;
  std::int64_t* integer = nullptr;
  std::optional<std::int64_t>* days = nullptr;
};

Slot slot_of(const suite::Figure& figure, Dashboard& dashboard) {
  const auto month = [&dashboard, &figure]() -> Month& {
    return dashboard.months[kMonths - 1 - static_cast<std::size_t>(figure.back)];
  };
  switch (figure.member) {
    case Member::summary: {
      std::size_t index = 0;
      for (const suite::Figure& other : suite::figures()) {
        if (&other == &figure) break;
        if (other.member == Member::summary) ++index;
      }
      FigureValue& value = dashboard.summary.figures[index];
      if (figure.aggregate == Aggregate::count) return {nullptr, &value.integer};
      return {&value.real};
    }
    case Member::months_money_in:
      return {&month().money_in};
    case Member::months_spent:
      return {&month().spent};
    case Member::compare_money_in:
      return {&dashboard.last_month_to_date.money_in};
    case Member::compare_spent:
      return {&dashboard.last_month_to_date.spent};
    case Member::overdue_total:
      return {&dashboard.overdue_total};
    case Member::oldest_overdue_days:
      return {nullptr, nullptr, &dashboard.oldest_overdue_days};
    case Member::due_soon_count:
      return {nullptr, &dashboard.due_soon_count};
    case Member::due_soon_total:
      return {&dashboard.due_soon_total};
  }
  return {};
}

// The dashboard's check, an aggregate run on the doubtful rows alone (see `doubtful`).
// Its arguments: how many stored values follow the term, the term a sum adds, those
// stored values, then one condition per sum figure of the scan (true when the row is
// one that figure adds). A term that is a float and isn't finite, or a stored value
// that is a text or blob SQLite can't read as a number (the test SUM itself applies
// before adding it as whatever number its first characters spell), marks every figure
// whose condition holds; a stored value that isn't a number is also counted, for the
// reason given. It does no arithmetic on a figure. Its result packs both: bit i for
// sum figure i, and the count above kCheckCountShift.
constexpr const char* kCheckFunction = "tallowby_check";
constexpr int kCheckCountShift = 16;  // a table has far fewer sum figures than 16

struct CheckTotals {
  std::int64_t marked = 0;  // bit i: sum figure i met a value it can't be trusted with
  std::int64_t not_numbers = 0;
};

void check_step(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* totals = static_cast<CheckTotals*>(sqlite3_aggregate_context(context, sizeof(CheckTotals)));
  if (totals == nullptr) return sqlite3_result_error_nomem(context);
  const int stored = sqlite3_value_int(values[0]);
  bool not_number = false;
  bool not_finite = false;
  for (int i = 1; i <= 1 + stored && i < count; ++i) {
    const int type = sqlite3_value_numeric_type(values[i]);
    if (i > 1 && (type == SQLITE_TEXT || type == SQLITE_BLOB)) not_number = true;
    if (i == 1 && type == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(values[i]))) {
      not_finite = true;
    }
  }
  if (!not_number && !not_finite) return;
  if (not_number) ++totals->not_numbers;
  for (int i = 2 + stored, bit = 0; i < count && bit < kCheckCountShift; ++i, ++bit) {
    if (sqlite3_value_int(values[i]) != 0) totals->marked |= std::int64_t{1} << bit;
  }
}

void check_final(sqlite3_context* context) {
  auto* totals = static_cast<CheckTotals*>(sqlite3_aggregate_context(context, 0));
  const CheckTotals none;
  const CheckTotals& found = totals != nullptr ? *totals : none;
  sqlite3_result_int64(context, found.marked | (found.not_numbers << kCheckCountShift));
}

// The cheap first test that keeps the check to the rare doubtful row: with its
// affinity stripped by the unary +, every text and blob sorts above any number and
// every infinity lies outside the bounds (1e308, not the largest double, so that the
// literal can't round up to infinity), while a finite number up to 1e308 passes.
std::string doubtful(const std::string& value) {
  return "+(" + value + ") NOT BETWEEN -1e308 AND 1e308";
}

// The columns of one scan of a table, and where each answer is in its row.
struct ScanPlan {
  std::string sql;
  std::vector<const suite::Figure*> figures;  // figure i is column i
  std::vector<const suite::Figure*> checked;  // the sum figures, in the order of the check's bits
  int check = -1;                             // the check's column
  int columns = 0;                            // how many columns `sql` gives
};

std::string figure_column(const suite::Figure& figure) {
  const std::string rows = figure.condition.empty()
                               ? std::string()
                               : " FILTER (WHERE " + std::string(figure.condition) + ")";
  switch (figure.aggregate) {
    case Aggregate::sum:
      return "COALESCE(SUM(" + std::string(figure.value) + ")" + rows + ",0)";
    case Aggregate::count:
      return "COUNT(*)" + rows;
    case Aggregate::oldest_days:
      return "CAST(julianday(:today) - julianday(MIN(" + std::string(figure.value) + ")" + rows +
             ") AS INTEGER)";
    case Aggregate::difference:
    case Aggregate::same_as:
      break;
  }
  return {};
}

// One check column for all the sum figures of a scan (they all add the same term).
std::string check_column(const suite::ToolInfo& tool, std::span<const suite::Figure* const> sums) {
  const std::string term(sums.front()->value);
  const std::vector<std::string> stored = words(tool.summed);
  std::string gate = doubtful(term);
  std::string arguments = std::to_string(stored.size()) + "," + term;
  for (const std::string& value : stored) {
    if (term != value) gate += " OR " + doubtful(value);
    arguments += "," + value;
  }
  for (const suite::Figure* sum : sums) {
    arguments += sum->condition.empty() ? ",1" : ",(" + std::string(sum->condition) + ") IS 1";
  }
  return std::string(kCheckFunction) + "(" + arguments + ") FILTER (WHERE " + gate + ")";
}

ScanPlan plan_scan(const suite::ToolInfo& tool, std::span<const suite::Figure* const> figures) {
  ScanPlan plan;
  std::vector<std::string> columns;
  for (const suite::Figure* figure : figures) {
    plan.figures.push_back(figure);
    columns.push_back(figure_column(*figure));
    if (figure->aggregate == Aggregate::sum) plan.checked.push_back(figure);
  }
  if (!plan.checked.empty()) {
    plan.check = static_cast<int>(columns.size());
    columns.push_back(check_column(tool, plan.checked));
  }
  plan.columns = static_cast<int>(columns.size());
  plan.sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) plan.sql += ", ";
    plan.sql += columns[i];
  }
  plan.sql += " FROM ";
  plan.sql += tool.table;
  return plan;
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

  std::string reason;           // the first reason the figures met; empty while all went well
  std::string business_reason;  // the name pass's, said only when the figures met none
  SqliteAccount account;        // behind `reason`
  SqliteAccount business_account;
  bool given_up = false;     // met a lock past its wait, or the statement bound
  bool absent = false;       // nothing (or a folder or named pipe) at its location
  std::vector<bool> fields;  // by field_order(): what it could not give
  LockWait lock_wait;        // this database's lock budget, across both passes

  void note(std::string_view why, SqliteAccount sqlite = {}) {
    if (!reason.empty()) return;
    reason = why;
    account = std::move(sqlite);
  }
  void note(const FirstRow& row, std::string_view table) {
    note(reason_for(row, table), {row.code, row.message});
    if (gives_up(row.code)) given_up = true;
  }
  // The name pass, which asks for the business table, runs first; but an empty file
  // is better described by the table the tool's figures need.
  void note_business(std::string_view why, SqliteAccount sqlite) {
    if (!business_reason.empty()) return;
    business_reason = why;
    business_account = std::move(sqlite);
  }
  void lost(std::string_view field) { fields[field_index(field)] = true; }
  bool lost_any() const { return std::find(fields.begin(), fields.end(), true) != fields.end(); }
  // The reason said for the tool: its figures' if they met one, else the name pass's.
  const std::string& reason_said() const { return reason.empty() ? business_reason : reason; }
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
    state.note(kOther, {rc, sqlite_message(db.connection.get(), rc)});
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
    const FirstRow row = first_row(connection.get(), kBusinessRow, options, clock);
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
    first_failed->lost("business_name");
    first_failed->lost("currency");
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

std::string not_numbers_reason(const suite::ToolInfo& tool, std::int64_t count) {
  if (count == 1) {
    return "1 " + std::string(tool.value_noun) + " in its " + std::string(tool.table) +
           " table isn't a number";
  }
  return std::to_string(count) + " " + std::string(tool.values_noun) + " in its " +
         std::string(tool.table) + " table aren't numbers";
}

std::string too_large_reason(const suite::ToolInfo& tool) {
  return "the " + std::string(tool.values_noun) + " in its " + std::string(tool.table) +
         " table are too large to add up";
}

// Stores one scan's row: every figure, and what its check found.
void take_row(const suite::ToolInfo& tool, const ScanPlan& plan, sqlite3_stmt* row,
              ToolState& state, Dashboard& dashboard) {
  for (std::size_t i = 0; i < plan.figures.size(); ++i) {
    set_figure(*plan.figures[i], row, static_cast<int>(i), dashboard);
  }
  if (plan.check < 0) return;
  const std::int64_t found = integer_column(row, plan.check);
  const std::int64_t not_numbers = found >> kCheckCountShift;
  bool untrusted = false;
  for (std::size_t i = 0; i < plan.checked.size(); ++i) {
    const suite::Figure& figure = *plan.checked[i];
    // The value stays as SQLite gave it (get_summary must not change), but it is no
    // figure to trust: it met a value that isn't a number, or isn't finite.
    if ((found >> i & 1) != 0 || !std::isfinite(*slot_of(figure, dashboard).real)) {
      state.lost(figure.field);
      untrusted = true;
    }
  }
  if (untrusted) {
    state.note(not_numbers > 0 ? not_numbers_reason(tool, not_numbers) : too_large_reason(tool));
  }
}

// A row of the plan's scan that has every column the plan reads.
bool is_whole_row(const FirstRow& row, const ScanPlan& plan) {
  return row.code == SQLITE_ROW && sqlite3_column_count(row.statement.get()) == plan.columns;
}

void read_table(sqlite3* connection, const suite::ToolInfo& tool,
                std::span<const suite::Figure* const> figures, const ReadOptions& options,
                const Clock& clock, ToolState& state, Dashboard& dashboard) {
  sqlite3_create_function_v2(connection, kCheckFunction, -1,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             nullptr, &check_step, &check_final, nullptr);
  const ScanPlan whole = plan_scan(tool, figures);
  const FirstRow row = first_row(connection, whole.sql.c_str(), options, clock);
  if (is_whole_row(row, whole)) {
    take_row(tool, whole, row.statement.get(), state, dashboard);
    return;
  }
  if (row.code == SQLITE_DONE) return;  // an aggregate always gives a row
  if (gives_up(row.code) || fails_every_statement(row.code)) {
    state.note(row, tool.table);
    for (const suite::Figure* figure : figures) state.lost(figure->field);
    return;
  }
  // One figure failed (an integer sum that overflows, a missing column) and took the
  // scan with it: read the figures one scan each, in the same form, so the others
  // still count.
  for (const suite::Figure* figure : figures) {
    if (state.given_up) {
      state.lost(figure->field);
      continue;
    }
    const ScanPlan single = plan_scan(tool, std::span(&figure, 1));
    const FirstRow one = first_row(connection, single.sql.c_str(), options, clock);
    if (is_whole_row(one, single)) {
      take_row(tool, single, one.statement.get(), state, dashboard);
    } else if (one.code == SQLITE_ROW) {
      // A scan text that disagrees with its plan: no column of it is read.
      state.note(kOther);
      state.lost(figure->field);
    } else if (one.code != SQLITE_DONE) {
      state.note(one, tool.table);
      state.lost(figure->field);
    }
  }
}

void read_figures(const std::string& data_folder, const ReadOptions& options, const Clock& clock,
                  ToolStates& states, Dashboard& dashboard) {
  for (const suite::ToolInfo& tool : suite::tools()) {
    std::vector<const suite::Figure*> figures;
    for (const suite::Figure& figure : suite::figures()) {
      if (figure.tool == tool.key && is_scanned(figure)) figures.push_back(&figure);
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
        read_table(connection.get(), tool, figures, options, clock, state, dashboard);
        read = true;
      }
    }
    // A database that is there but could not be opened gives none of its figures.
    if (!read && !state.reason.empty()) {
      for (const suite::Figure* figure : figures) state.lost(figure->field);
    }
  }
}

// The figures made of others: their values, and for each tool that lost one of the
// figures they are made of, the figure itself too.
void make_derived(ToolStates& states, Dashboard& dashboard) {
  const auto value = [&dashboard](std::string_view field) {
    const suite::Figure* figure = summary_figure(field);
    return figure != nullptr ? *slot_of(*figure, dashboard).real : 0.0;
  };
  for (const suite::Figure& figure : suite::figures()) {
    if (figure.aggregate == Aggregate::difference) {
      *slot_of(figure, dashboard).real = value(figure.made_of[0]) - value(figure.made_of[1]);
    } else if (figure.aggregate == Aggregate::same_as) {
      *slot_of(figure, dashboard).real = value(figure.made_of[0]);
    } else {
      continue;
    }
    for (std::size_t i = 0; i < suite::tools().size(); ++i) {
      if (!figure.tool.empty() && figure.tool != suite::tools()[i].key) continue;
      ToolState& state = states[i];
      for (const std::string_view part : figure.made_of) {
        if (!part.empty() && state.fields[field_index(part)]) state.lost(figure.field);
      }
    }
  }
}

Result<Dashboard> read_snapshot(const ReadOptions& options) {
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

  ToolStates states(options);
  read_business(data_folder, options, clock, states, dashboard);
  read_figures(data_folder, options, clock, states, dashboard);
  if (options.stop.stop_requested()) return Failure{std::string(kStopped)};
  make_derived(states, dashboard);

  const auto& order = field_order();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    ToolState& state = states[i];
    if (state.lost_any()) {
      Unread unread{std::string(tools[i].key),
                    state.reason_said(),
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

ToolDb open_tool_db(const std::string& data_folder, std::string_view key, const Limits& limits) {
  const std::optional<std::string> path = suite::tool_db_path(data_folder, key);
  ToolDb absent;
  absent.absent = true;
  if (!path || path->find('\0') != std::string::npos) return absent;
  // Looked at first because even a read-only open must never leave a new file behind.
  // Only a regular file is opened: SQLite's open of a named pipe would block until a
  // writer appears, freezing the window; a folder could not be opened anyway. Neither
  // is a database the user has, so both count as no database there. A location that
  // can't be looked at may well hold one, so that is said. A device there, or a side
  // file that isn't a regular file, is named with what is wrong with it, rather than
  // left to SQLite's account of a refused open. The VFS checks again, on what it really
  // opens.
  switch (platform::path_kind(*path)) {
    case platform::PathKind::nothing:
    case platform::PathKind::folder:
    case platform::PathKind::pipe:
      return absent;
    case platform::PathKind::not_permitted:
      return ToolDb{Connection(), kNoPermission};
    case platform::PathKind::unknown:
      return ToolDb{Connection(), kCantOpen};
    case platform::PathKind::other:
    case platform::PathKind::regular_file:
      if (const std::string_view odd = odd_file_reason(*path); !odd.empty()) {
        return ToolDb{Connection(), odd};
      }
      break;
  }
  // SQLite takes file names as UTF-8.
  if (!base::is_valid_utf8(*path)) return ToolDb{Connection(), kCantOpen};

  const char* vfs = regular_file_vfs();
  ToolDb failed;
  if (vfs == nullptr) {
    failed.unread = kOther;
    failed.sqlite_code = SQLITE_ERROR;
    failed.sqlite_message = "the regular-file VFS could not be set up";
    return failed;
  }

  // Read-only and nothing else: no create, no URI names.
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, vfs);
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    failed.unread = open_failure_reason(raw, rc);
    failed.sqlite_code = rc;
    failed.sqlite_message = sqlite_message(raw, rc);
    return failed;
  }
  const auto lock_wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
      limits.lock_wait.count(), std::numeric_limits<int>::max()));
  if (const int busy = sqlite3_busy_timeout(connection.get(), lock_wait_ms); busy != SQLITE_OK) {
    failed.unread = kOther;
    failed.sqlite_code = busy;
    failed.sqlite_message = sqlite_message(connection.get(), busy);
    return failed;
  }
  // Bounds the memory one value can take: a longer text or blob fails to read
  // (SQLITE_TOOBIG) before SQLite allocates it.
  sqlite3_limit(connection.get(), SQLITE_LIMIT_LENGTH, limits.longest_value_bytes);
  ToolDb db;
  db.connection = std::move(connection);
  return db;
}

Result<Dashboard> get_dashboard(const ReadOptions& options) {
  return read_snapshot(options);
}

Result<Summary> get_summary(const ReadOptions& options) {
  Result<Dashboard> dashboard = read_snapshot(options);
  if (!dashboard) return Failure{dashboard.error()};
  return std::move(dashboard).value().summary;
}

}  // namespace tallowby::snapshot
