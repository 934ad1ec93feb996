#include "snapshot/bounds.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "snapshot/sqlite_handles.h"
#include "support/fixture_db.h"
#include "support/sandbox.h"

namespace tallowby::snapshot {
namespace {

using namespace std::chrono_literals;
using testing::Sandbox;

Connection open_read_only(const std::string& path) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  return Connection(raw);
}

// Runs one statement on the database, waiting for its lock through `wait`.
int read_under(LockWait& wait, const std::string& path) {
  const Connection connection = open_read_only(path);
  EXPECT_EQ(wait.attach(connection.get()), SQLITE_OK);
  // Preparing reads the schema, so the lock is met there already.
  int code = SQLITE_OK;
  const Statement statement =
      prepare(connection.get(), "SELECT COUNT(*) FROM sqlite_schema", &code);
  return statement ? sqlite3_step(statement.get()) : code;
}

// The wait for a tool's lock is one budget for the database, however many times it is
// opened: a lock that is still there, or back, in the next pass costs nothing more.
TEST(LockWait, IsOneBudgetAcrossConnections) {
  Sandbox sandbox;
  const std::string path = testing::create_tool_db(sandbox, "expenses");
  const testing::ExclusiveLock lock(path);
  LockWait wait(300ms, {});

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_under(wait, path), SQLITE_BUSY);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_LE(wait.left(), 0ns);

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_under(wait, path), SQLITE_BUSY);
  // Without the shared budget it would wait its 300 ms again.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
}

// A lock that lifts while the read waits lets the read through, and only the time
// waited is taken from the budget.
TEST(LockWait, ALockThatLiftsLetsTheReadThroughAndCostsTheTimeWaited) {
  Sandbox sandbox;
  const std::string path = testing::create_tool_db(sandbox, "expenses");
  auto lock = std::make_unique<testing::ExclusiveLock>(path);
  std::thread lifter([&lock] {
    std::this_thread::sleep_for(200ms);
    lock.reset();
  });
  LockWait wait(std::chrono::minutes(2), {});
  const int code = read_under(wait, path);
  lifter.join();
  EXPECT_EQ(code, SQLITE_ROW);
  EXPECT_LE(wait.left(), std::chrono::minutes(2) - 150ms);
  EXPECT_GT(wait.left(), std::chrono::minutes(1));
}

TEST(LockWait, AStopEndsTheWaitAtOnce) {
  Sandbox sandbox;
  const std::string path = testing::create_tool_db(sandbox, "expenses");
  const testing::ExclusiveLock lock(path);
  std::stop_source stop;
  LockWait wait(std::chrono::minutes(2), stop.get_token());
  std::thread closer([&stop] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_under(wait, path), SQLITE_BUSY);
  closer.join();
  // Far above the 200 ms it takes, far below the budget.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace tallowby::snapshot
