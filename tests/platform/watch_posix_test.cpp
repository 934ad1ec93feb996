// FileWatch where POSIX alone can show it. A watch that nothing happens to costs
// nothing: no thread of the process wakes up, so there is no timer or polling anywhere
// in it (GIO itself polls for a folder that does not exist, which is why such a
// folder's parent is watched instead).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/watch_reports.h"
#include "support/sandbox.h"

namespace tallowby::platform {
namespace {

// How often each thread of this process, but the calling one, has gone to sleep.
std::map<std::string, long> sleeps_by_thread() {
  const std::string self = std::to_string(::gettid());
  std::map<std::string, long> sleeps;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string id = entry.path().filename().string();
    if (id == self) continue;
    const auto status = testing::read_text_file(entry.path().string() + "/status").value_or("");
    const auto at = status.find("voluntary_ctxt_switches:");
    if (at == std::string::npos) continue;
    sleeps[id] = std::stol(status.substr(at + std::string("voluntary_ctxt_switches:").size()));
  }
  return sleeps;
}

TEST(FileWatch, NoThreadWakesWhileNothingChanges) {
  testing::Sandbox sandbox;
  const std::string present = join_path(sandbox.root(), "present");
  std::filesystem::create_directories(present);
  int reports = 0;
  auto watch = FileWatch::start(
      {join_path(present, "crm.db"), join_path(join_path(sandbox.root(), "missing"), "quotes.db")},
      [&reports](const std::string&) { ++reports; });
  ASSERT_TRUE(watch.ok()) << watch.error();

  // Settling first: starting up may take a few turns of each thread.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto before = sleeps_by_thread();
  ASSERT_FALSE(before.empty()) << "the watch runs no thread of its own";
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto after = sleeps_by_thread();
  for (const auto& [thread, count] : before) {
    const auto later = after.find(thread);
    if (later == after.end()) continue;
    EXPECT_EQ(later->second, count) << "thread " << thread << " woke up with nothing changing";
  }
  EXPECT_EQ(reports, 0);
}

// A folder that goes while watched takes its files with it, and its coming back is
// seen too. POSIX only: Windows (and Wine) keep a folder that a watch holds open until
// the watch lets go, so removing its parent fails while the hub watches it.
TEST(FileWatch, FollowsAFolderThatGoesAndComesBack) {
  testing::Sandbox sandbox;
  const std::string data = join_path(sandbox.root(), "data");
  const std::string folder = join_path(join_path(data, "one"), "two");
  std::filesystem::create_directories(folder);
  const std::string db = join_path(folder, "invoices.db");
  const std::string wal = join_path(folder, "invoices.db-wal");
  watch_testing::Reports reports;
  auto watch = FileWatch::start({db, wal}, reports.recorder());
  ASSERT_TRUE(watch.ok()) << watch.error();

  std::filesystem::remove_all(join_path(data, "one"));
  ASSERT_TRUE(reports.wait_for(wal).has_value()) << "the folder going";
  watch_testing::settle(reports);
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(reports.wait_for(wal).has_value()) << "the folder coming back";
  watch_testing::settle(reports);
  watch_testing::append(db, "x");
  reports.expect_only(db, "a write after the folder came back");
}

}  // namespace
}  // namespace tallowby::platform
