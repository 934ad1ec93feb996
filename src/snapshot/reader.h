// Reads the tools' SQLite databases, read-only, into a Summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "snapshot/sqlite_handles.h"
#include "snapshot/summary.h"

namespace tallowby::snapshot {

// The whole snapshot; fails only with the data-folder texts ("unknown path",
// "no roaming dir").
Result<Summary> get_summary();

// The tool's database under `data_folder`, opened read-only with a 5000 ms busy
// timeout; empty when there is no such file or SQLite can't open it. Never creates
// a database.
Connection open_tool_db(const std::string& data_folder, std::string_view key);

// Column 0 of the first row of `sql`: NULL as 0.0, INTEGER converted, REAL as is.
// Any other type, no row, or a statement that can't be prepared or run gives 0.0.
double query_real(sqlite3* connection, const char* sql);

// Column 0 of the first row of `sql` when it is an INTEGER (NULL as 0); anything
// else, no row, or a statement that can't be prepared or run gives 0.
std::int64_t query_integer(sqlite3* connection, const char* sql);

}  // namespace tallowby::snapshot
