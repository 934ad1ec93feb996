// Small tool databases for the snapshot tests: each tool's tables with the names and
// columns the hub reads, local dates as SQLite itself computes them, a record of the
// files under a folder (to prove nothing was written), and a lock held like a tool
// in the middle of a write.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "support/sandbox.h"

struct sqlite3;

namespace tallowby::testing {

// CREATE TABLE statements for the tool's own tables (and `business` for the four
// tools that keep the business's name).
std::string tool_schema(std::string_view key);

// Creates the tool's database in the sandbox with its schema, then runs `rows_sql`.
// Returns the database's path.
std::string create_tool_db(const Sandbox& sandbox, std::string_view key,
                           const std::string& rows_sql = "");

// date('now','localtime', <modifiers>...) evaluated by SQLite, so the tests and the
// reader agree on "today" in the same time zone; no modifiers gives today.
std::string local_date(std::initializer_list<std::string> modifiers = {});

struct FileRecord {
  bool is_folder = false;
  std::string bytes;
  std::filesystem::file_time_type modified;
  bool operator==(const FileRecord&) const = default;
};

// Every entry under `root` (recursively) with its contents and modification time.
std::map<std::string, FileRecord> files_under(const std::string& root);

// Holds an exclusive lock on a database until destroyed, so readers get SQLITE_BUSY.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::string& path);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  sqlite3* connection_ = nullptr;
};

}  // namespace tallowby::testing
