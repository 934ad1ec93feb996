// What the user is told about a tool's database that is there but could not be read
// in full: a short lower-case phrase without a full stop, chosen from SQLite's result
// code, the system's error behind it, or what the reader found in the table. Worded
// in one place so that every way of reading a database says the same thing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace tallowby::suite {
struct ToolInfo;
}

namespace tallowby::snapshot {

struct StepResult;  // statement.h

// A reason: its words, and a stable code beside them that the page picks its advice
// by, so rewording a reason never changes the advice. The codes are a fixed set:
// damaged, not_tallowby, busy, no_permission, too_slow, too_large, not_calculated,
// disk_error, no_memory, no_space, cant_open, not_regular_file, folder_not_writable,
// other.
struct Reason {
  std::string_view code;
  std::string words;

  bool empty() const { return words.empty(); }
};

namespace reason {

inline const Reason damaged{"damaged", "the database file is damaged"};
inline const Reason not_tallowby{"not_tallowby", "the database is not a Tallowby database"};
inline const Reason busy{"busy", "the database is busy (another program is writing to it)"};
inline const Reason no_permission{"no_permission", "you don't have permission to read it"};
inline const Reason too_slow{"too_slow", "reading it took too long"};
inline const Reason too_large{"too_large", "a value in it is too large to read"};
inline const Reason not_calculated{"not_calculated", "one of its figures couldn't be calculated"};
inline const Reason disk_error{"disk_error", "the disk reported an error while reading it"};
inline const Reason no_memory{"no_memory", "there wasn't enough memory to read it"};
inline const Reason cant_open{"cant_open", "the database file couldn't be opened"};
// A database in WAL mode is read with a shared-memory file beside it (-shm); when none
// is there yet and the folder can't be written, SQLite can't make one, and read-only
// as the hub is, it can't read the database either.
inline const Reason folder_not_writable{
    "folder_not_writable",
    "its folder can't be written, and SQLite needs to add a file beside it to read it"};
// A read needed more temporary space than a read may use (a view that sorts a huge
// number of rows, say).
inline const Reason no_space{"no_space",
                             "reading it needed more temporary space than the hub allows"};
inline const Reason other{"other", "the database couldn't be read"};
// What get_dashboard fails with, not said of a tool: the clock couldn't be read.
inline const Reason no_clock{"no_clock", "the clock couldn't be read"};

}  // namespace reason

// The database itself, or one of its side files, is something other than a regular
// file (odd_file_reason's words).
Reason not_regular_file(std::string_view words);

// Why `row`'s statement on `table` failed.
Reason reason_for(const StepResult& row, std::string_view table);

// Why SQLite could not open a database (sqlite3_open_v2 gave `code`).
Reason open_failure_reason(sqlite3* connection, int code);

// `count` of the tool's stored values that a sum adds aren't numbers.
Reason not_numbers_reason(const suite::ToolInfo& tool, std::int64_t count);
// The tool's sums came to a value that isn't finite.
Reason too_large_reason(const suite::ToolInfo& tool);

}  // namespace tallowby::snapshot
