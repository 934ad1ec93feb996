#include "snapshot/reasons.h"

#include <system_error>

namespace tallowby::snapshot {

namespace {

std::string_view code_reason(const StepResult& row) {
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

}  // namespace

std::string reason_for(const StepResult& row, std::string_view table) {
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

}  // namespace tallowby::snapshot
