// Safe opening of one tool's database: what stands at its location is looked at
// before SQLite is asked, so that a read never creates a file, never blocks on a named
// pipe and never follows a side file that isn't a regular file; and the connection is
// read-only with the lock wait and the value-length bound already set.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "snapshot/reasons.h"
#include "snapshot/sqlite_handles.h"

namespace tallowby::snapshot {

// The bounds on one snapshot's reads. The defaults are the hub's; tests shorten them.
struct Limits {
  // How long one snapshot waits, in all, for a tool that holds a lock on its database:
  // counted per database across the name and the figures pass, so a lock that lifts
  // and returns just as the hub arrives costs no more than one that stays.
  std::chrono::milliseconds lock_wait{5000};
  // How long one statement may run once it holds its read lock (the lock wait comes
  // before it). Reading all invoices of a 10^6-row database in one scan takes well
  // under a second, a few seconds from a slow disk (docs/benchmarks.md); ten seconds
  // is well above that, so only a hostile database (a recursive view in place of a
  // table) meets the bound.
  std::chrono::milliseconds statement_bound{10000};
  // The longest text or blob SQLite may hand back from a tool database. A name or an
  // amount is never near 1 MiB; the bound keeps a hostile 100 MB value from being
  // copied into memory (reading it fails as too large instead).
  int longest_value_bytes = 1 << 20;
};

struct ToolDb {
  Connection connection;  // empty when there is nothing to read
  Reason unread;          // why a database that may be there could not be opened, else empty
  bool absent = false;    // nothing there, or a folder or named pipe in its place
  int sqlite_code = 0;    // with `unread`: SQLite's account of it, when SQLite gave one
  std::string sqlite_message = {};
};

// The tool's database under `data_folder`, opened read-only through the regular-file
// VFS (regular_file_vfs.h) with a busy timeout of the lock wait and the value-length
// bound. Absent when nothing, a folder or a named pipe is at its location; any other
// failure to look or open gives a reason. Never creates a database.
ToolDb open_tool_db(const std::string& data_folder, std::string_view key,
                    const Limits& limits = {});

}  // namespace tallowby::snapshot
