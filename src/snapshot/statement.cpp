/*
 * Runs one SQL statement on a connection and gathers its outcome in a StepResult. step_rows does
 * the work: it prepares the text, binds the calendar's terms by parameter name, restarts the bound
 * and steps; step_once is the same path without a row callback. After a failure the message and
 * system error are taken from the connection at once, since a later call on it may replace them.
 * The column readers look at the stored type before the value, so SQLite's own conversions don't
 * decide what a figure is.
 */
#include "snapshot/statement.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "snapshot/bounds.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

namespace {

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
  // Points into memory SQLite owns, so the name is copied into a string before anything else uses
  // the connection. "no such table: main.business" gives "table business".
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

}  // namespace

std::string sqlite_message(sqlite3* connection, int code) {
  if (connection == nullptr) return sqlite3_errstr(code);
  std::string message = sqlite3_errmsg(connection);
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff
  // is 10, SQLITE_IOERR.
  const int primary = code & 0xff;
  if (const int system = sqlite3_system_errno(connection);
      system != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR)) {
    message += ": " + platform::os_error_text(system);
  }
  return message;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further blank, find gives npos, which min cuts to the end of the text. Two blanks
    // in a row make end equal start, so no empty word is added.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) found.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return found;
}

StepResult step_once(sqlite3* connection, const char* sql, const ReadOptions& options,
                     const Calendar& calendar) {
  return step_rows(connection, sql, options, calendar, {});
}

StepResult step_rows(sqlite3* connection, const char* sql, const ReadOptions& options,
                     const Calendar& calendar, const std::function<void(sqlite3_stmt*)>& each) {
  StepResult row;
  StatementBound bound(connection, options.limits.statement_bound, options.stop);
  row.statement = prepare(connection, sql, &row.code);
  if (!row.statement) {
    // Empty text or a lone comment prepares with SQLITE_OK yet gives no statement; the caller must
    // not take that for success.
    if (row.code == SQLITE_OK) row.code = SQLITE_ERROR;  // nothing to run
    if (row.code == SQLITE_ERROR) row.missing = missing_name(connection);
  } else {
    row.prepared = true;
    sqlite3_stmt* const statement = row.statement.get();
    // Parameters count from 1. One without a name, or whose name the calendar doesn't know, stays
    // unbound and reads as NULL.
    for (int i = 1; i <= sqlite3_bind_parameter_count(statement); ++i) {
      const char* name = sqlite3_bind_parameter_name(statement, i);
      const std::string* term = name != nullptr ? calendar.term(name) : nullptr;
      if (term != nullptr) {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the calendar must
        // outlive any stepping of the returned statement.
        sqlite3_bind_text(statement, i, term->data(), static_cast<int>(term->size()),
                          SQLITE_STATIC);
      }
    }
    bound.restart();
    row.code = sqlite3_step(statement);
    // Without a callback the statement stays on its first row, where the caller can still read the
    // columns.
    while (each && row.code == SQLITE_ROW) {
      each(statement);
      row.code = sqlite3_step(statement);
    }
  }
  if (row.code != SQLITE_ROW && row.code != SQLITE_DONE) {
    row.message = sqlite_message(connection, row.code);
    row.system_error = sqlite3_system_errno(connection);
  }
  return row;
}

// sqlite3_column_double would read the text "12abc" as 12.0; going by type gives 0.0.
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

std::int64_t integer_column(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_INTEGER) return 0;
  return sqlite3_column_int64(statement, index);
}

std::optional<std::string> text_column(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  // Asked after sqlite3_column_text, so it counts the UTF-8 bytes, including any zero byte inside
  // the text.
  const int length = sqlite3_column_bytes(statement, index);
  if (bytes == nullptr) return std::nullopt;  // out of memory
  std::string text(bytes, static_cast<std::size_t>(length));
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace tallowby::snapshot
