// Reads the tools' SQLite databases, read-only, into a Summary, and says which of
// them exist but could not be read in full.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "snapshot/sqlite_handles.h"
#include "snapshot/summary.h"

namespace tallowby::snapshot {

// The bounds on one snapshot's reads. The defaults are the hub's; tests shorten them.
struct Limits {
  // How long one snapshot waits, in all, for a tool that holds a lock on its database:
  // counted per database across the name and the figures pass, so a lock that lifts
  // and returns just as the hub arrives costs no more than one that stays.
  std::chrono::milliseconds lock_wait{5000};
  // How long one statement may run once it holds its read lock (the lock wait comes
  // before it). Reading all invoices of a 10^6-row, 89 MB database in one scan takes
  // well under a second on a loaded machine, a few seconds from a slow disk (see
  // docs/benchmarks.md); ten seconds is well above that, so only a hostile database (a
  // recursive view in place of a table) meets the bound.
  std::chrono::milliseconds statement_bound{10000};
  // The longest text or blob SQLite may hand back from a tool database. A name or an
  // amount is never near 1 MiB; the bound keeps a hostile 100 MB value from being
  // copied into memory (reading it fails as too large instead).
  int longest_value_bytes = 1 << 20;
};

// A tool whose database file is there but could not be read in full.
struct Unread {
  std::string tool;    // the registry key
  std::string reason;  // a short lower-case phrase for people, no full stop
  // SQLite's own account of the first fault, for support (tallowby-cli summary
  // --verbose); never shown in the window.
  int sqlite_code = 0;         // the extended result code
  std::string sqlite_message;  // SQLite's message, with the system's error when it gave one
};

struct Dashboard {
  Summary summary;             // the figures, with defaults where nothing was read
  std::vector<Unread> unread;  // registry order, each tool at most once
};

// How the figures pass reads a tool's table: every figure from one scan (falling back
// to one statement per figure when the scan fails for a reason other than a lock or
// the time bound), or one statement per figure throughout. Both give the same record.
enum class Scan { one_per_table, one_per_figure };

struct ReadOptions {
  Scan scan = Scan::one_per_table;
  Limits limits;
  // Raised when the answer is no longer wanted (the window is closing): the read stops
  // at once, a lock wait wakes and a running statement is interrupted, and the call
  // fails with kStopped.
  std::stop_token stop;
};

// What a stopped read fails with. Nobody sees it: whoever stopped the read has gone.
inline constexpr std::string_view kStopped = "the read was stopped";

// The whole snapshot; fails only with the data-folder texts ("unknown path",
// "no roaming dir"), or kStopped.
Result<Dashboard> get_dashboard(const ReadOptions& options = {});
Result<Summary> get_summary(const ReadOptions& options = {});

struct ToolDb {
  Connection connection;    // empty when there is nothing to read
  std::string_view unread;  // why a file that is there could not be opened, else empty
  int sqlite_code = 0;      // with `unread`: SQLite's extended result code
  std::string sqlite_message;
};

// The tool's database under `data_folder`, opened read-only through the regular-file
// VFS, with a busy timeout of the lock wait and the value-length bound. Nothing at all
// (no reason) when there is no regular file there. Never creates a database.
ToolDb open_tool_db(const std::string& data_folder, std::string_view key,
                    const Limits& limits = {});

// Column 0 of the first row of `sql`: NULL as 0.0, INTEGER converted, REAL as is.
// Any other type, no row, or a statement that can't be prepared or run gives 0.0.
double query_real(sqlite3* connection, const char* sql);

// Column 0 of the first row of `sql` when it is an INTEGER (NULL as 0); anything
// else, no row, or a statement that can't be prepared or run gives 0.
std::int64_t query_integer(sqlite3* connection, const char* sql);

}  // namespace tallowby::snapshot
