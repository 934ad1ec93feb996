// Owning handles for SQLite connections and prepared statements, so every path out
// of a function closes and finalizes what it opened.
#pragma once

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace tallowby::snapshot {

struct CloseConnection {
  void operator()(sqlite3* connection) const noexcept;
};

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const noexcept;
};

// An open connection, or empty for none. Closing it drops whatever SQLite reports.
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Prepares `sql` on `connection`; empty when it can't be prepared. `code`, when
// given, receives SQLite's (extended) result code.
Statement prepare(sqlite3* connection, const char* sql, int* code = nullptr);

}  // namespace tallowby::snapshot
