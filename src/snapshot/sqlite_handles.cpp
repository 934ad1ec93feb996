#include "snapshot/sqlite_handles.h"

#include <sqlite3.h>

namespace tallowby::snapshot {

void CloseConnection::operator()(sqlite3* connection) const noexcept {
  // Every statement is finalized before its connection goes, so this never leaves a
  // zombie connection behind.
  sqlite3_close(connection);
}

void FinalizeStatement::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

Statement prepare(sqlite3* connection, const char* sql, int* code) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr);
  if (code != nullptr) *code = rc;
  Statement statement(raw);
  if (rc != SQLITE_OK) statement.reset();
  return statement;
}

}  // namespace tallowby::snapshot
