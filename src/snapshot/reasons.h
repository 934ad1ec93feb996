// What the user is told about a tool's database that is there but could not be read
// in full: a short lower-case phrase without a full stop, chosen from SQLite's result
// code, the system's error behind it, or what the reader found in the table. Worded
// in one place so that every way of reading a database says the same thing.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "snapshot/statement.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

inline constexpr std::string_view kDamaged = "the database file is damaged";
inline constexpr std::string_view kNotTallowby = "the database is not a Tallowby database";
inline constexpr std::string_view kBusy = "the database is busy (another program is writing to it)";
inline constexpr std::string_view kNoPermission = "you don't have permission to read it";
inline constexpr std::string_view kTooSlow = "reading it took too long";
inline constexpr std::string_view kTooLarge = "a value in it is too large to read";
inline constexpr std::string_view kNotCalculated = "one of its figures couldn't be calculated";
inline constexpr std::string_view kDiskError = "the disk reported an error while reading it";
inline constexpr std::string_view kNoMemory = "there wasn't enough memory to read it";
inline constexpr std::string_view kCantOpen = "the database file couldn't be opened";
inline constexpr std::string_view kOther = "the database couldn't be read";

// Why `row`'s statement on `table` failed.
std::string reason_for(const StepResult& row, std::string_view table);

// Why SQLite could not open a database (sqlite3_open_v2 gave `code`).
std::string_view open_failure_reason(sqlite3* connection, int code);

// `count` of the tool's stored values that a sum adds aren't numbers.
std::string not_numbers_reason(const suite::ToolInfo& tool, std::int64_t count);
// The tool's sums came to a value that isn't finite.
std::string too_large_reason(const suite::ToolInfo& tool);

}  // namespace tallowby::snapshot
