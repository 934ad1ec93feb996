#include "snapshot/reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "platform/platform.h"
#include "snapshot/regular_file_vfs.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

namespace {

// Every statement is a fixed text: nothing from outside is ever spliced in or bound.
// The date terms are SQL, so each statement reads the local clock itself when it runs.
constexpr const char* kBusinessRow =
    "SELECT COALESCE(name,''), COALESCE(currency,'USD') FROM business WHERE id=1";
constexpr const char* kExpensesMonth =
    "SELECT COALESCE(SUM(amount),0) FROM expenses "
    "WHERE substr(expense_date,1,7)=strftime('%Y-%m','now','localtime')";
constexpr const char* kPaidMonth =
    "SELECT COALESCE(SUM(total),0) FROM invoices "
    "WHERE status='paid' AND substr(paid_date,1,7)=strftime('%Y-%m','now','localtime')";
constexpr const char* kOutstanding =
    "SELECT COALESCE(SUM(total),0) FROM invoices WHERE status='sent'";
constexpr const char* kUnpaidCount = "SELECT COUNT(*) FROM invoices WHERE status='sent'";
constexpr const char* kOverdueCount =
    "SELECT COUNT(*) FROM invoices "
    "WHERE status='sent' AND due_date!='' AND due_date<date('now','localtime')";
constexpr const char* kOpenQuotes = "SELECT COUNT(*) FROM quotes WHERE status='sent'";
constexpr const char* kLowCount =
    "SELECT COUNT(*) FROM inventory WHERE low_stock>0 AND quantity<=low_stock AND quantity>0";
constexpr const char* kOutCount = "SELECT COUNT(*) FROM inventory WHERE quantity<=0";
constexpr const char* kStockValue = "SELECT COALESCE(SUM(quantity*unit_cost),0) FROM inventory";
constexpr const char* kFollowupsDue =
    "SELECT COUNT(*) FROM customers "
    "WHERE next_action!='' AND next_action<=date('now','localtime')";
constexpr const char* kContacts = "SELECT COUNT(*) FROM customers";

// The same figures, one scan per table: each figure's WHERE becomes a CASE inside its
// aggregate, so a row counts (or is added) exactly when it satisfied the WHERE, and the
// sums add the same values in the same table order. The columns are in the order of
// the table's figures below.
constexpr const char* kInvoicesScan =
    "SELECT COALESCE(SUM(CASE WHEN status='paid' AND "
    "substr(paid_date,1,7)=strftime('%Y-%m','now','localtime') THEN total END),0), "
    "COALESCE(SUM(CASE WHEN status='sent' THEN total END),0), "
    "COUNT(CASE WHEN status='sent' THEN 1 END), "
    "COUNT(CASE WHEN status='sent' AND due_date!='' AND due_date<date('now','localtime') "
    "THEN 1 END) "
    "FROM invoices";
constexpr const char* kInventoryScan =
    "SELECT COUNT(CASE WHEN low_stock>0 AND quantity<=low_stock AND quantity>0 THEN 1 END), "
    "COUNT(CASE WHEN quantity<=0 THEN 1 END), "
    "COALESCE(SUM(quantity*unit_cost),0) "
    "FROM inventory";
constexpr const char* kCustomersScan =
    "SELECT COUNT(CASE WHEN next_action!='' AND next_action<=date('now','localtime') "
    "THEN 1 END), "
    "COUNT(*) "
    "FROM customers";

// How many SQLite virtual-machine steps pass between two looks at the clock: a few
// microseconds of work, so the bound is kept closely at no measurable cost.
constexpr int kStepsPerClockCheck = 1000;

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

// Stops a statement once it has run for its bound, or at once when the read is
// stopped. The clock starts at the first check, not when the statement starts: SQLite
// waits for a lock before it runs any step, and that wait has a bound of its own.
class StatementBound {
 public:
  StatementBound(sqlite3* connection, std::chrono::milliseconds bound, std::stop_token stop)
      : connection_(connection), bound_(bound), stop_(std::move(stop)) {
    sqlite3_progress_handler(connection_, kStepsPerClockCheck, &StatementBound::check, this);
  }
  ~StatementBound() { sqlite3_progress_handler(connection_, 0, nullptr, nullptr); }
  StatementBound(const StatementBound&) = delete;
  StatementBound& operator=(const StatementBound&) = delete;

  // Preparing may read the schema under a lock of its own and stepping takes the lock
  // again, so each phase gets a fresh clock.
  void restart() { started_.reset(); }

 private:
  // 1 interrupts the statement.
  static int check(void* raw) noexcept {
    auto* self = static_cast<StatementBound*>(raw);
    if (self->stop_.stop_requested()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (!self->started_) {
      self->started_ = now;
      return 0;
    }
    return now - *self->started_ > self->bound_ ? 1 : 0;
  }

  sqlite3* connection_;
  std::chrono::milliseconds bound_;
  std::stop_token stop_;
  std::optional<std::chrono::steady_clock::time_point> started_;
};

// Waits as long as `duration`, or less when `stop` is raised meanwhile.
void sleep_unless_stopped(std::chrono::nanoseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any raised;
  std::unique_lock lock(mutex);
  raised.wait_for(lock, stop, duration, [] { return false; });
}

// SQLite's busy handler for one tool's database: waits for the tool's lock in short
// steps out of a budget that the database keeps for the whole snapshot (both passes),
// and gives up at once when the read is stopped.
class LockWait {
 public:
  LockWait(std::chrono::milliseconds budget, std::stop_token stop)
      : left_(budget), stop_(std::move(stop)) {}
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  // Until the connection is closed; `this` must outlive it.
  int attach(sqlite3* connection) {
    return sqlite3_busy_handler(connection, &LockWait::wait, this);
  }

 private:
  // 0 gives up (the statement fails with SQLITE_BUSY), 1 tries the lock again.
  static int wait(void* raw, int attempt) noexcept {
    auto* self = static_cast<LockWait*>(raw);
    if (self->stop_.stop_requested() || self->left_ <= std::chrono::nanoseconds::zero()) return 0;
    // Short steps first, so a lock held for a moment costs a moment; SQLite's own
    // busy timeout uses the same steps.
    constexpr int kStepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kLastStep = static_cast<int>(std::size(kStepsMs)) - 1;
    const std::chrono::nanoseconds step = std::min<std::chrono::nanoseconds>(
        std::chrono::milliseconds(kStepsMs[std::clamp(attempt, 0, kLastStep)]), self->left_);
    const auto started = std::chrono::steady_clock::now();
    try {
      sleep_unless_stopped(step, self->stop_);
    } catch (...) {
      return 0;  // no thread primitives left: give up rather than spin
    }
    self->left_ -= std::chrono::steady_clock::now() - started;
    return self->stop_.stop_requested() ? 0 : 1;
  }

  std::chrono::nanoseconds left_;
  std::stop_token stop_;
};

std::string sqlite_message(sqlite3* connection, int code);

// One statement prepared and stepped once under the statement bound.
struct FirstRow {
  Statement statement;
  int code = SQLITE_OK;   // SQLITE_ROW, SQLITE_DONE, or the (extended) code that stopped it
  bool prepared = false;  // false when it failed while being prepared
  std::string message;    // SQLite's message when it failed
};

FirstRow first_row(sqlite3* connection, const char* sql, const ReadOptions& options) {
  FirstRow row;
  StatementBound bound(connection, options.limits.statement_bound, options.stop);
  row.statement = prepare(connection, sql, &row.code);
  if (!row.statement) {
    if (row.code == SQLITE_OK) row.code = SQLITE_ERROR;  // nothing to run
  } else {
    row.prepared = true;
    bound.restart();
    row.code = sqlite3_step(row.statement.get());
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

std::string_view reason_for(const FirstRow& row) {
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

// One figure of the record: its statement on its own, and the field it fills.
struct Figure {
  const char* statement;
  double Summary::*real;
  std::int64_t Summary::*integer;
};

void set_figure(const Figure& figure, sqlite3_stmt* row, int column, Summary& summary) {
  if (figure.real != nullptr) summary.*figure.real = real_column(row, column);
  if (figure.integer != nullptr) summary.*figure.integer = integer_column(row, column);
}

constexpr Figure kExpensesFigures[] = {
    {kExpensesMonth, &Summary::expenses_month, nullptr},
};
constexpr Figure kInvoicesFigures[] = {
    {kPaidMonth, &Summary::paid_month, nullptr},
    {kOutstanding, &Summary::outstanding, nullptr},
    {kUnpaidCount, nullptr, &Summary::unpaid_count},
    {kOverdueCount, nullptr, &Summary::overdue_count},
};
constexpr Figure kQuotesFigures[] = {
    {kOpenQuotes, nullptr, &Summary::open_quotes},
};
constexpr Figure kInventoryFigures[] = {
    {kLowCount, nullptr, &Summary::low_count},
    {kOutCount, nullptr, &Summary::out_count},
    {kStockValue, &Summary::stock_value, nullptr},
};
constexpr Figure kCustomersFigures[] = {
    {kFollowupsDue, nullptr, &Summary::followups_due},
    {kContacts, nullptr, &Summary::contacts},
};

struct ToolFigures {
  std::string_view tool;
  const char* one_scan;  // all of `figures` from one scan; nullptr when there is one figure
  std::span<const Figure> figures;
};

// In the order the figures pass visits the tools.
constexpr std::array<ToolFigures, 5> kFigures{{
    {"expenses", nullptr, kExpensesFigures},
    {"invoice", kInvoicesScan, kInvoicesFigures},
    {"quotes", nullptr, kQuotesFigures},
    {"inventory", kInventoryScan, kInventoryFigures},
    {"crm", kCustomersScan, kCustomersFigures},
}};

// What one snapshot learned about one tool's database.
struct ToolState {
  ToolState(const Limits& limits, const std::stop_token& stop)
      : lock_wait(limits.lock_wait, stop) {}

  std::string_view reason;      // the first reason met; empty while all went well
  int sqlite_code = SQLITE_OK;  // and SQLite's account of it
  std::string sqlite_message;
  bool given_up = false;  // met a lock past its wait, or the statement bound
  LockWait lock_wait;     // this database's lock budget, across both passes

  void note(std::string_view why, int code, std::string message) {
    if (!reason.empty()) return;
    reason = why;
    sqlite_code = code;
    sqlite_message = std::move(message);
  }
  void note(const FirstRow& row) {
    note(reason_for(row), row.code, row.message);
    if (gives_up(row.code)) given_up = true;
  }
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
  const ToolState& operator[](std::size_t index) const { return states_[index]; }

 private:
  std::deque<ToolState> states_;  // a deque: each state stays where SQLite was told it is
};

struct BusinessRow {
  std::string name;
  std::string currency;
};

// The tool's database for one pass, waiting for its lock out of the tool's budget;
// empty when there is nothing to read, with the reason noted when a file is there.
Connection open_for_pass(const std::string& data_folder, std::string_view key,
                         const ReadOptions& options, ToolState& state) {
  ToolDb db = open_tool_db(data_folder, key, options.limits);
  if (!db.connection) {
    if (!db.unread.empty()) state.note(db.unread, db.sqlite_code, std::move(db.sqlite_message));
    return {};
  }
  if (state.lock_wait.attach(db.connection.get()) != SQLITE_OK) {
    state.note(kOther, SQLITE_MISUSE, "the busy handler could not be set");
    return {};
  }
  return std::move(db.connection);
}

// Name and currency from the first tools' databases that have them. The CRM tool is
// never asked. A business row that is missing or not text gives nothing, quietly.
void read_business(const std::string& data_folder, const ReadOptions& options, ToolStates& states,
                   Summary& summary) {
  constexpr std::array<std::string_view, 4> kOrder = {"invoice", "expenses", "quotes", "inventory"};
  for (const std::string_view key : kOrder) {
    if (options.stop.stop_requested()) return;
    ToolState* state = states.find(key);
    if (state == nullptr) continue;
    {
      const Connection connection = open_for_pass(data_folder, key, options, *state);
      if (!connection) continue;
      const FirstRow row = first_row(connection.get(), kBusinessRow, options);
      if (row.code != SQLITE_ROW) {
        if (row.code != SQLITE_DONE) state->note(row);
        continue;
      }
      std::optional<std::string> name = text_column(row.statement.get(), 0);
      std::optional<std::string> currency = text_column(row.statement.get(), 1);
      if (!name || !currency) continue;
      if (!name->empty()) summary.business_name = std::move(*name);
      if (summary.currency == "USD" && !currency->empty()) summary.currency = std::move(*currency);
    }  // closed here, before the next database is opened
    if (!summary.business_name.empty()) return;
  }
}

void read_tool_figures(sqlite3* connection, const ToolFigures& tool, const ReadOptions& options,
                       ToolState& state, Summary& summary) {
  if (options.scan == Scan::one_per_table && tool.one_scan != nullptr) {
    const FirstRow row = first_row(connection, tool.one_scan, options);
    // Each column is read only when the scan has it: a scan text and its figure list
    // that disagree fall back to the figures' own statements below.
    if (row.code == SQLITE_ROW &&
        sqlite3_column_count(row.statement.get()) == static_cast<int>(tool.figures.size())) {
      for (std::size_t i = 0; i < tool.figures.size(); ++i) {
        set_figure(tool.figures[i], row.statement.get(), static_cast<int>(i), summary);
      }
      return;
    }
    if (row.code == SQLITE_DONE) return;  // an aggregate always gives a row
    if (row.code != SQLITE_ROW && (gives_up(row.code) || fails_every_statement(row.code))) {
      state.note(row);
      return;
    }
    // One figure failed (an integer sum that overflows, a missing column) and took the
    // scan with it: read the figures one by one so the others still count.
  }
  for (const Figure& figure : tool.figures) {
    if (state.given_up) return;
    const FirstRow row = first_row(connection, figure.statement, options);
    if (row.code == SQLITE_ROW) {
      set_figure(figure, row.statement.get(), 0, summary);
    } else if (row.code != SQLITE_DONE) {
      state.note(row);
    }
  }
}

void read_figures(const std::string& data_folder, const ReadOptions& options, ToolStates& states,
                  Summary& summary) {
  for (const ToolFigures& tool : kFigures) {
    if (options.stop.stop_requested()) return;
    ToolState* state = states.find(tool.tool);
    // Met locked or too slow in the name pass a moment ago: asking again would only
    // cost the same wait once more, and the reason is already known.
    if (state == nullptr || state->given_up) continue;
    const Connection connection = open_for_pass(data_folder, tool.tool, options, *state);
    if (!connection) continue;
    read_tool_figures(connection.get(), tool, options, *state, summary);
  }
}

}  // namespace

ToolDb open_tool_db(const std::string& data_folder, std::string_view key, const Limits& limits) {
  const std::optional<std::string> path = suite::tool_db_path(data_folder, key);
  // Checked first because even a read-only open must never leave a new file behind.
  // Only a regular file is opened: SQLite's open of a named pipe would block until a
  // writer appears, freezing the window; a folder could not be opened anyway. Neither
  // is a database the user has, so neither is reported. The VFS checks again, on what
  // it really opens, and checks the journal files too.
  if (!path || !platform::is_regular_file(*path)) return {};
  if (path->find('\0') != std::string::npos || !base::is_valid_utf8(*path)) return {};
  const char* vfs = regular_file_vfs();
  if (vfs == nullptr) {
    return ToolDb{Connection(), kOther, SQLITE_ERROR, "the regular-file VFS could not be set up"};
  }

  // Read-only and nothing else: no create, no URI names.
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, vfs);
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    return ToolDb{Connection(), open_failure_reason(raw, rc), rc, sqlite_message(raw, rc)};
  }
  const auto lock_wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
      limits.lock_wait.count(), std::numeric_limits<int>::max()));
  if (const int busy = sqlite3_busy_timeout(connection.get(), lock_wait_ms); busy != SQLITE_OK) {
    return ToolDb{Connection(), kOther, busy, sqlite_message(connection.get(), busy)};
  }
  // Bounds the memory one value can take: a longer text or blob fails to read
  // (SQLITE_TOOBIG) before SQLite allocates it.
  sqlite3_limit(connection.get(), SQLITE_LIMIT_LENGTH, limits.longest_value_bytes);
  return ToolDb{std::move(connection), {}, SQLITE_OK, {}};
}

double query_real(sqlite3* connection, const char* sql) {
  const FirstRow row = first_row(connection, sql, ReadOptions{});
  return row.code == SQLITE_ROW ? real_column(row.statement.get(), 0) : 0.0;
}

std::int64_t query_integer(sqlite3* connection, const char* sql) {
  const FirstRow row = first_row(connection, sql, ReadOptions{});
  return row.code == SQLITE_ROW ? integer_column(row.statement.get(), 0) : 0;
}

Result<Dashboard> get_dashboard(const ReadOptions& options) {
  Result<std::string> folder = suite::data_folder();
  if (!folder) return Failure{folder.error()};
  const std::string& data_folder = folder.value();

  Dashboard dashboard;
  Summary& summary = dashboard.summary;
  summary.has_expenses = suite::is_installed("expenses");
  summary.has_invoice = suite::is_installed("invoice");
  summary.has_quotes = suite::is_installed("quotes");
  summary.has_inventory = suite::is_installed("inventory");
  summary.has_crm = suite::is_installed("crm");
  for (const bool present : {summary.has_expenses, summary.has_invoice, summary.has_quotes,
                             summary.has_inventory, summary.has_crm}) {
    if (present) ++summary.installed_count;
  }

  ToolStates states(options);
  read_business(data_folder, options, states, summary);
  read_figures(data_folder, options, states, summary);
  if (options.stop.stop_requested()) return Failure{std::string(kStopped)};
  summary.profit_month = summary.paid_month - summary.expenses_month;

  const auto& tools = suite::tools();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (states[i].reason.empty()) continue;
    dashboard.unread.push_back(Unread{std::string(tools[i].key), std::string(states[i].reason),
                                      states[i].sqlite_code, states[i].sqlite_message});
  }
  return dashboard;
}

Result<Summary> get_summary(const ReadOptions& options) {
  Result<Dashboard> dashboard = get_dashboard(options);
  if (!dashboard) return Failure{dashboard.error()};
  return std::move(dashboard).value().summary;
}

}  // namespace tallowby::snapshot
