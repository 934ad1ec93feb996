#include "snapshot/reasons.h"

#include <sqlite3.h>

#include <system_error>

#include "snapshot/statement.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

namespace {

// A refusal by the system: the file or a folder on its way isn't the user's to read.
bool is_refusal(int system_error) {
  const std::error_code error(system_error, std::system_category());
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

const Reason& code_reason(const StepResult& row) {
  if (row.code == SQLITE_READONLY_DIRECTORY) return reason::folder_not_writable;
  switch (row.code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return reason::damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return reason::busy;
    case SQLITE_INTERRUPT:
      return reason::too_slow;
    case SQLITE_TOOBIG:
      return reason::too_large;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return reason::no_permission;
    case SQLITE_IOERR:
      return is_refusal(row.system_error) ? reason::no_permission : reason::disk_error;
    case SQLITE_CANTOPEN:
      // A side file (-wal, -shm) opened on the first read.
      return is_refusal(row.system_error) ? reason::no_permission : reason::cant_open;
    case SQLITE_NOMEM:
      return reason::no_memory;
    case SQLITE_FULL:
      return reason::no_space;
    case SQLITE_ERROR:
      // Preparing fails like this for a missing table or column; running, for a
      // figure that can't be computed (an integer sum that overflows).
      return row.prepared ? reason::not_calculated : reason::not_tallowby;
    default:
      return reason::other;
  }
}

}  // namespace

Reason reason_for(const StepResult& row, std::string_view table) {
  if (row.missing.starts_with("table ")) {
    return {reason::not_tallowby.code, "it has no " + row.missing.substr(6) + " table"};
  }
  if (row.missing.starts_with("column ")) {
    return {reason::not_tallowby.code,
            "its " + std::string(table) + " table has no " + row.missing.substr(7) + " column"};
  }
  return code_reason(row);
}

Reason not_regular_file(std::string_view words) {
  return {"not_regular_file", std::string(words)};
}

Reason open_failure_reason(sqlite3* connection, int code) {
  if ((code & 0xff) == SQLITE_CANTOPEN) {
    return is_refusal(connection != nullptr ? sqlite3_system_errno(connection) : 0)
               ? reason::no_permission
               : reason::cant_open;
  }
  if ((code & 0xff) == SQLITE_NOMEM) return reason::no_memory;
  return reason::other;
}

// A sum that met values that aren't finite numbers: one of its figures couldn't be
// calculated, said with what was met.
Reason not_numbers_reason(const suite::ToolInfo& tool, std::int64_t count) {
  if (count == 1) {
    return {reason::not_calculated.code, "1 " + std::string(tool.value_noun) + " in its " +
                                             std::string(tool.table) + " table isn't a number"};
  }
  return {reason::not_calculated.code, std::to_string(count) + " " + std::string(tool.values_noun) +
                                           " in its " + std::string(tool.table) +
                                           " table aren't numbers"};
}

Reason too_large_reason(const suite::ToolInfo& tool) {
  return {reason::not_calculated.code, "the " + std::string(tool.values_noun) + " in its " +
                                           std::string(tool.table) +
                                           " table are too large to add up"};
}

}  // namespace tallowby::snapshot
