#include "support/fixture_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "suite/registry.h"

namespace tallowby::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBusinessTable =
    "CREATE TABLE business (id INTEGER PRIMARY KEY, name TEXT, currency TEXT);";

using ConnectionPtr = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

ConnectionPtr open_read_write(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  ConnectionPtr connection(raw, &sqlite3_close);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  return connection;
}

void execute(sqlite3* connection, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error("fixture SQL failed: " + text);
  }
}

}  // namespace

std::string tool_schema(std::string_view key) {
  if (key == "expenses") {
    return std::string(kBusinessTable) +
           "CREATE TABLE expenses (id INTEGER PRIMARY KEY, description TEXT, amount REAL,"
           " expense_date TEXT);";
  }
  if (key == "invoice") {
    return std::string(kBusinessTable) +
           "CREATE TABLE invoices (id INTEGER PRIMARY KEY, number TEXT, total REAL, status TEXT,"
           " paid_date TEXT, due_date TEXT);";
  }
  if (key == "quotes") {
    return std::string(kBusinessTable) +
           "CREATE TABLE quotes (id INTEGER PRIMARY KEY, number TEXT, status TEXT);";
  }
  if (key == "inventory") {
    return std::string(kBusinessTable) +
           "CREATE TABLE inventory (id INTEGER PRIMARY KEY, name TEXT, quantity INTEGER,"
           " low_stock INTEGER, unit_cost REAL);";
  }
  if (key == "crm") {
    return "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT, next_action TEXT);";
  }
  // A tool of the registry with no schema above: its table with the columns its
  // figures read, and the business table if it keeps one, so a tool added to the suite
  // has databases in every test without an edit here.
  if (const suite::ToolInfo* tool = suite::tool_info(key)) {
    std::string schema = tool->name_order > 0 ? kBusinessTable : "";
    schema += "CREATE TABLE " + std::string(tool->table) + " (id INTEGER PRIMARY KEY";
    std::string columns(tool->columns);
    for (std::size_t start = 0; start < columns.size();) {
      const std::size_t end = std::min(columns.find(' ', start), columns.size());
      if (end > start) schema += ", " + columns.substr(start, end - start);
      start = end + 1;
    }
    return schema + ");";
  }
  throw std::invalid_argument("not a tool key: " + std::string(key));
}

std::string create_tool_db(const Sandbox& sandbox, std::string_view key,
                           const std::string& rows_sql) {
  // Durability is beside the point for a throw-away fixture, and syncing is slow.
  return sandbox.create_database(
      key, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;" + tool_schema(key) + rows_sql);
}

std::string local_date(std::initializer_list<std::string> modifiers) {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  ConnectionPtr connection(raw, &sqlite3_close);
  std::string sql = "SELECT date('now','localtime'";
  for (std::size_t i = 1; i <= modifiers.size(); ++i) sql += ",?" + std::to_string(i);
  sql += ")";
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(statement, &sqlite3_finalize);
  int index = 1;
  for (const std::string& modifier : modifiers) {
    sqlite3_bind_text(statement, index++, modifier.c_str(), -1, SQLITE_TRANSIENT);
  }
  if (sqlite3_step(statement) != SQLITE_ROW || sqlite3_column_type(statement, 0) != SQLITE_TEXT) {
    throw std::runtime_error("no local date for " + sql);
  }
  return reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
}

std::map<std::string, FileRecord> files_under(const std::string& root) {
  std::map<std::string, FileRecord> records;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    FileRecord record;
    record.is_folder = entry.is_directory();
    record.modified = fs::last_write_time(entry.path());
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      record.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    records.emplace(entry.path().string(), std::move(record));
  }
  return records;
}

ExclusiveLock::ExclusiveLock(const std::string& path) {
  ConnectionPtr connection = open_read_write(path);
  // A rollback-journal database under an EXCLUSIVE lock turns every reader away.
  execute(connection.get(), "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;");
  connection_ = connection.release();
}

ExclusiveLock::~ExclusiveLock() {
  sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(connection_);
}

}  // namespace tallowby::testing
