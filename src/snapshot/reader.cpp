#include "snapshot/reader.h"

#include <sqlite3.h>

#include <array>
#include <optional>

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

constexpr int kBusyTimeoutMs = 5000;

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

struct BusinessRow {
  std::string name;
  std::string currency;
};

std::optional<BusinessRow> read_business_row(sqlite3* connection) {
  Statement statement = prepare(connection, kBusinessRow);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
  std::optional<std::string> name = text_column(statement.get(), 0);
  std::optional<std::string> currency = text_column(statement.get(), 1);
  if (!name || !currency) return std::nullopt;
  return BusinessRow{std::move(*name), std::move(*currency)};
}

// Name and currency from the first tools' databases that have them. The CRM tool is
// never asked.
void read_business(const std::string& data_folder, Summary& summary) {
  constexpr std::array<std::string_view, 4> kOrder = {"invoice", "expenses", "quotes", "inventory"};
  for (const std::string_view key : kOrder) {
    {
      const Connection connection = open_tool_db(data_folder, key);
      if (!connection) continue;
      const std::optional<BusinessRow> row = read_business_row(connection.get());
      if (!row) continue;
      if (!row->name.empty()) summary.business_name = row->name;
      if (summary.currency == "USD" && !row->currency.empty()) summary.currency = row->currency;
    }  // closed here, before the next database is opened
    if (!summary.business_name.empty()) return;
  }
}

void read_figures(const std::string& data_folder, Summary& summary) {
  if (const Connection db = open_tool_db(data_folder, "expenses")) {
    summary.expenses_month = query_real(db.get(), kExpensesMonth);
  }
  if (const Connection db = open_tool_db(data_folder, "invoice")) {
    summary.paid_month = query_real(db.get(), kPaidMonth);
    summary.outstanding = query_real(db.get(), kOutstanding);
    summary.unpaid_count = query_integer(db.get(), kUnpaidCount);
    summary.overdue_count = query_integer(db.get(), kOverdueCount);
  }
  if (const Connection db = open_tool_db(data_folder, "quotes")) {
    summary.open_quotes = query_integer(db.get(), kOpenQuotes);
  }
  if (const Connection db = open_tool_db(data_folder, "inventory")) {
    summary.low_count = query_integer(db.get(), kLowCount);
    summary.out_count = query_integer(db.get(), kOutCount);
    summary.stock_value = query_real(db.get(), kStockValue);
  }
  if (const Connection db = open_tool_db(data_folder, "crm")) {
    summary.followups_due = query_integer(db.get(), kFollowupsDue);
    summary.contacts = query_integer(db.get(), kContacts);
  }
}

}  // namespace

Connection open_tool_db(const std::string& data_folder, std::string_view key) {
  const std::optional<std::string> path = suite::tool_db_path(data_folder, key);
  // Checked first because even a read-only open must never leave a new file behind.
  // Only a regular file is opened: SQLite's open of a named pipe would block until a
  // writer appears, freezing the window; a folder could not be opened anyway.
  if (!path || !platform::is_regular_file(*path)) return Connection();
  if (path->find('\0') != std::string::npos || !base::is_valid_utf8(*path)) return Connection();

  // Read-only and nothing else: no create, no URI names, default VFS.
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return Connection();
  if (sqlite3_busy_timeout(connection.get(), kBusyTimeoutMs) != SQLITE_OK) return Connection();
  return connection;
}

double query_real(sqlite3* connection, const char* sql) {
  const Statement statement = prepare(connection, sql);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return 0.0;
  switch (sqlite3_column_type(statement.get(), 0)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(statement.get(), 0));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement.get(), 0);
    default:
      return 0.0;
  }
}

std::int64_t query_integer(sqlite3* connection, const char* sql) {
  const Statement statement = prepare(connection, sql);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return 0;
  if (sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) return 0;
  return sqlite3_column_int64(statement.get(), 0);
}

Result<Summary> get_summary() {
  Result<std::string> folder = suite::data_folder();
  if (!folder) return Failure{folder.error()};
  const std::string& data_folder = folder.value();

  Summary summary;
  summary.has_expenses = suite::is_installed("expenses");
  summary.has_invoice = suite::is_installed("invoice");
  summary.has_quotes = suite::is_installed("quotes");
  summary.has_inventory = suite::is_installed("inventory");
  summary.has_crm = suite::is_installed("crm");
  for (const bool present : {summary.has_expenses, summary.has_invoice, summary.has_quotes,
                             summary.has_inventory, summary.has_crm}) {
    if (present) ++summary.installed_count;
  }

  read_business(data_folder, summary);
  read_figures(data_folder, summary);
  summary.profit_month = summary.paid_month - summary.expenses_month;
  return summary;
}

}  // namespace tallowby::snapshot
