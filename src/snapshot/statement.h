// One statement of a snapshot: prepared, given the snapshot's date terms, and stepped
// once under the statement bound, with SQLite's account of any failure kept beside it;
// and the columns of its row read the way the figures are defined to read them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/calendar.h"
#include "snapshot/reader.h"
#include "snapshot/sqlite_handles.h"

namespace tallowby::snapshot {

// What stepping a statement once gave.
struct StepResult {
  Statement statement;
  int code = SQLITE_OK;   // SQLITE_ROW, SQLITE_DONE, or the (extended) code that stopped it
  bool prepared = false;  // false when it failed while being prepared
  std::string missing;    // "table NAME" or "column NAME" the statement needs and lacks
  std::string message;    // SQLite's message when it failed
  int system_error = 0;   // the system's error number behind a failure to open or read
};

// Prepares `sql`, binds the calendar's terms to its parameters and steps it once, under
// the statement bound.
StepResult step_once(sqlite3* connection, const char* sql, const ReadOptions& options,
                     const Calendar& calendar);

// As step_once, then for each row `each` reads it and the statement steps on, all under
// the one statement bound, until it is done or fails: the code is SQLITE_DONE or the
// failure's.
StepResult step_rows(sqlite3* connection, const char* sql, const ReadOptions& options,
                     const Calendar& calendar, const std::function<void(sqlite3_stmt*)>& each);

// SQLite's message on `connection` (its generic text for `code` without one), and for
// a file that could not be opened or read, the system's error behind it.
std::string sqlite_message(sqlite3* connection, int code);

// Column `index` of the current row as a float: NULL as 0.0, INTEGER converted, REAL
// as is, anything else 0.0.
double real_column(sqlite3_stmt* statement, int index);
// Column `index` of the current row when it is an INTEGER, else 0.
std::int64_t integer_column(sqlite3_stmt* statement, int index);
// Column `index` of the current row when SQLite holds it as TEXT in valid UTF-8.
std::optional<std::string> text_column(sqlite3_stmt* statement, int index);

// A tool's description, split where the registry keeps lists as blank-separated words.
std::vector<std::string> words(std::string_view text);

}  // namespace tallowby::snapshot
