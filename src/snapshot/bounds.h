// The bounds every tool-database read runs under: how long it may wait for a tool's
// lock, how long a statement may run, and a stop that ends either at once.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

struct sqlite3;

namespace tallowby::snapshot {

// Stops the statements run on `connection` while it lives once one has run for
// `bound`, or at once when `stop` is raised (the statement fails with
// SQLITE_INTERRUPT). The clock starts at the first check, not when the statement
// starts: SQLite waits for a lock before it runs any step, and that wait has a bound
// of its own (LockWait).
class StatementBound {
 public:
  StatementBound(sqlite3* connection, std::chrono::milliseconds bound, std::stop_token stop);
  ~StatementBound();
  StatementBound(const StatementBound&) = delete;
  StatementBound& operator=(const StatementBound&) = delete;

  // Preparing may read the schema under a lock of its own and stepping takes the lock
  // again, so each phase gets a fresh clock.
  void restart() { started_.reset(); }

 private:
  static int check(void* raw) noexcept;

  sqlite3* connection_;
  std::chrono::milliseconds bound_;
  std::stop_token stop_;
  std::optional<std::chrono::steady_clock::time_point> started_;
};

// SQLite's busy handler for one tool's database: waits for the tool's lock in short
// steps, out of one budget that the database keeps for a whole snapshot (every
// connection to it, in both passes), and gives up at once when `stop` is raised. A
// statement that meets the lock once the budget is spent fails with SQLITE_BUSY at
// once.
class LockWait {
 public:
  LockWait(std::chrono::milliseconds budget, std::stop_token stop);
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  // Makes this the busy handler of `connection`, which must close before this goes.
  // Gives SQLite's result code.
  int attach(sqlite3* connection);

  // What is left of the budget; zero or less once it is spent.
  std::chrono::nanoseconds left() const { return left_; }

 private:
  static int wait(void* raw, int attempt) noexcept;

  std::chrono::nanoseconds left_;
  std::stop_token stop_;
};

}  // namespace tallowby::snapshot
