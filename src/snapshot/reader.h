// Reads the tools' SQLite databases, read-only, into a Summary, and says which of
// them exist but could not be read in full.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "snapshot/sqlite_handles.h"
#include "snapshot/summary.h"

namespace tallowby::snapshot {

// How long one statement may run once it holds its read lock (the lock wait, at most
// 5 s, comes before it). Reading all invoices of a 10^6-row, 89 MB database in one scan
// takes 0.5 s here on a 2-core machine under a load of 10, cold cache or warm; from a
// slow disk (30 MB/s) it would take about 3 s. Ten seconds is well above any of that,
// so only a hostile database (a recursive view in place of a table) meets the bound.
inline constexpr std::chrono::milliseconds kStatementBound{10000};

// The longest text or blob SQLite may hand back from a tool database. A name or an
// amount is never near 1 MiB; the bound keeps a hostile 100 MB value from being
// copied into memory (reading it fails as too large instead).
inline constexpr int kLongestValueBytes = 1 << 20;

// A tool whose database file is there but could not be read in full.
struct Unread {
  std::string tool;    // the registry key
  std::string reason;  // a short lower-case phrase for people, no full stop
};

struct Dashboard {
  Summary summary;             // the figures, with defaults where nothing was read
  std::vector<Unread> unread;  // registry order, each tool at most once
};

// How the figures pass reads a tool's table: every figure from one scan (falling back
// to one statement per figure when the scan fails for a reason other than a lock or
// the time bound), or one statement per figure throughout. Both give the same record.
enum class Scan { one_per_table, one_per_figure };

// The whole snapshot; fails only with the data-folder texts ("unknown path",
// "no roaming dir").
Result<Dashboard> get_dashboard(Scan scan = Scan::one_per_table);
Result<Summary> get_summary();

struct ToolDb {
  Connection connection;    // empty when there is nothing to read
  std::string_view unread;  // why a file that is there could not be opened, else empty
};

// The tool's database under `data_folder`, opened read-only with a 5000 ms busy
// timeout and the value-length bound. Nothing at all (no reason) when there is no
// regular file there. Never creates a database.
ToolDb open_tool_db(const std::string& data_folder, std::string_view key);

// Column 0 of the first row of `sql`: NULL as 0.0, INTEGER converted, REAL as is.
// Any other type, no row, or a statement that can't be prepared or run gives 0.0.
double query_real(sqlite3* connection, const char* sql);

// Column 0 of the first row of `sql` when it is an INTEGER (NULL as 0); anything
// else, no row, or a statement that can't be prepared or run gives 0.
std::int64_t query_integer(sqlite3* connection, const char* sql);

}  // namespace tallowby::snapshot
