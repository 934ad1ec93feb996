#include "snapshot/tool_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "snapshot/reasons.h"
#include "snapshot/regular_file_vfs.h"
#include "snapshot/statement.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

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
      return ToolDb{Connection(), reason::no_permission};
    case platform::PathKind::unknown:
      return ToolDb{Connection(), reason::cant_open};
    case platform::PathKind::other:
    case platform::PathKind::regular_file:
      if (const std::string_view odd = odd_file_reason(*path); !odd.empty()) {
        return ToolDb{Connection(), not_regular_file(odd)};
      }
      break;
  }
  // SQLite takes file names as UTF-8.
  if (!base::is_valid_utf8(*path)) return ToolDb{Connection(), reason::cant_open};

  const char* vfs = regular_file_vfs();
  ToolDb failed;
  if (vfs == nullptr) {
    failed.unread = reason::other;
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
    failed.unread = reason::other;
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

}  // namespace tallowby::snapshot
