#include "snapshot/reader.h"

#include <sqlite3.h>

#include <array>
#include <optional>
#include <span>
#include <system_error>

#include "base/text.h"
#include "platform/platform.h"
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

constexpr int kBusyTimeoutMs = 5000;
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

// Stops a statement once it has run for kStatementBound. The clock starts at the
// first check, not when the statement starts: SQLite waits for a lock before it runs
// any step, and that wait already has a bound of its own (the busy timeout).
class StatementBound {
 public:
  explicit StatementBound(sqlite3* connection) : connection_(connection) {
    sqlite3_progress_handler(connection_, kStepsPerClockCheck, &StatementBound::check, this);
  }
  ~StatementBound() { sqlite3_progress_handler(connection_, 0, nullptr, nullptr); }
  StatementBound(const StatementBound&) = delete;
  StatementBound& operator=(const StatementBound&) = delete;

  // Preparing may read the schema under a lock of its own and stepping takes the lock
  // again, so each phase gets a fresh clock.
  void restart() { started_.reset(); }

 private:
  static int check(void* raw) noexcept {
    auto* self = static_cast<StatementBound*>(raw);
    const auto now = std::chrono::steady_clock::now();
    if (!self->started_) {
      self->started_ = now;
      return 0;
    }
    return now - *self->started_ > kStatementBound ? 1 : 0;  // 1 interrupts the statement
  }

  sqlite3* connection_;
  std::optional<std::chrono::steady_clock::time_point> started_;
};

// One statement prepared and stepped once under the statement bound.
struct FirstRow {
  Statement statement;
  int code = SQLITE_OK;   // SQLITE_ROW, SQLITE_DONE, or the (extended) code that stopped it
  bool prepared = false;  // false when it failed while being prepared
};

FirstRow first_row(sqlite3* connection, const char* sql) {
  FirstRow row;
  StatementBound bound(connection);
  row.statement = prepare(connection, sql, &row.code);
  if (!row.statement) {
    if (row.code == SQLITE_OK) row.code = SQLITE_ERROR;  // nothing to run
    return row;
  }
  row.prepared = true;
  bound.restart();
  row.code = sqlite3_step(row.statement.get());
  return row;
}

// A lock still held after the busy timeout, or the statement bound: asking the same
// database again in this snapshot would only wait as long once more.
bool gives_up(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT;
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
  std::string_view reason;  // the first reason met; empty while all went well
  bool given_up = false;    // met a lock past its wait, or the statement bound

  void note(std::string_view why) {
    if (reason.empty()) reason = why;
  }
  void note(const FirstRow& row) {
    note(reason_for(row));
    if (gives_up(row.code)) given_up = true;
  }
};

// Registry order.
using ToolStates = std::array<ToolState, 5>;

ToolState& state_of(ToolStates& states, std::string_view key) {
  const auto& tools = suite::tools();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (tools[i].key == key) return states[i];
  }
  return states[0];  // unreachable: every key here comes from the registry
}

struct BusinessRow {
  std::string name;
  std::string currency;
};

// Name and currency from the first tools' databases that have them. The CRM tool is
// never asked. A business row that is missing or not text gives nothing, quietly.
void read_business(const std::string& data_folder, ToolStates& states, Summary& summary) {
  constexpr std::array<std::string_view, 4> kOrder = {"invoice", "expenses", "quotes", "inventory"};
  for (const std::string_view key : kOrder) {
    ToolState& state = state_of(states, key);
    {
      const ToolDb db = open_tool_db(data_folder, key);
      if (!db.connection) {
        if (!db.unread.empty()) state.note(db.unread);
        continue;
      }
      const FirstRow row = first_row(db.connection.get(), kBusinessRow);
      if (row.code != SQLITE_ROW) {
        if (row.code != SQLITE_DONE) state.note(row);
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

void read_tool_figures(sqlite3* connection, const ToolFigures& tool, Scan scan, ToolState& state,
                       Summary& summary) {
  if (scan == Scan::one_per_table && tool.one_scan != nullptr) {
    const FirstRow row = first_row(connection, tool.one_scan);
    if (row.code == SQLITE_ROW) {
      for (std::size_t i = 0; i < tool.figures.size(); ++i) {
        set_figure(tool.figures[i], row.statement.get(), static_cast<int>(i), summary);
      }
      return;
    }
    if (row.code == SQLITE_DONE) return;  // an aggregate always gives a row
    if (gives_up(row.code)) {
      state.note(row);
      return;
    }
    // One figure failed (an integer sum that overflows, a missing column) and took the
    // scan with it: read the figures one by one so the others still count.
  }
  for (const Figure& figure : tool.figures) {
    if (state.given_up) return;
    const FirstRow row = first_row(connection, figure.statement);
    if (row.code == SQLITE_ROW) {
      set_figure(figure, row.statement.get(), 0, summary);
    } else if (row.code != SQLITE_DONE) {
      state.note(row);
    }
  }
}

void read_figures(const std::string& data_folder, Scan scan, ToolStates& states, Summary& summary) {
  for (const ToolFigures& tool : kFigures) {
    ToolState& state = state_of(states, tool.tool);
    // Met locked or too slow in the name pass a moment ago: asking again would only
    // cost the same wait once more, and the reason is already known.
    if (state.given_up) continue;
    const ToolDb db = open_tool_db(data_folder, tool.tool);
    if (!db.connection) {
      if (!db.unread.empty()) state.note(db.unread);
      continue;
    }
    read_tool_figures(db.connection.get(), tool, scan, state, summary);
  }
}

}  // namespace

ToolDb open_tool_db(const std::string& data_folder, std::string_view key) {
  const std::optional<std::string> path = suite::tool_db_path(data_folder, key);
  // Checked first because even a read-only open must never leave a new file behind.
  // Only a regular file is opened: SQLite's open of a named pipe would block until a
  // writer appears, freezing the window; a folder could not be opened anyway. Neither
  // is a database the user has, so neither is reported.
  if (!path || !platform::is_regular_file(*path)) return {};
  if (path->find('\0') != std::string::npos || !base::is_valid_utf8(*path)) return {};

  // Read-only and nothing else: no create, no URI names, default VFS.
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return ToolDb{Connection(), open_failure_reason(raw, rc)};
  if (sqlite3_busy_timeout(connection.get(), kBusyTimeoutMs) != SQLITE_OK) {
    return ToolDb{Connection(), kOther};
  }
  // Bounds the memory one value can take: a longer text or blob fails to read
  // (SQLITE_TOOBIG) before SQLite allocates it.
  sqlite3_limit(connection.get(), SQLITE_LIMIT_LENGTH, kLongestValueBytes);
  return ToolDb{std::move(connection), {}};
}

double query_real(sqlite3* connection, const char* sql) {
  const FirstRow row = first_row(connection, sql);
  return row.code == SQLITE_ROW ? real_column(row.statement.get(), 0) : 0.0;
}

std::int64_t query_integer(sqlite3* connection, const char* sql) {
  const FirstRow row = first_row(connection, sql);
  return row.code == SQLITE_ROW ? integer_column(row.statement.get(), 0) : 0;
}

Result<Dashboard> get_dashboard(Scan scan) {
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

  ToolStates states;
  read_business(data_folder, states, summary);
  read_figures(data_folder, scan, states, summary);
  summary.profit_month = summary.paid_month - summary.expenses_month;

  const auto& tools = suite::tools();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (states[i].reason.empty()) continue;
    dashboard.unread.push_back(Unread{std::string(tools[i].key), std::string(states[i].reason)});
  }
  return dashboard;
}

Result<Summary> get_summary() {
  Result<Dashboard> dashboard = get_dashboard();
  if (!dashboard) return Failure{dashboard.error()};
  return std::move(dashboard).value().summary;
}

}  // namespace tallowby::snapshot
