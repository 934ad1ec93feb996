// FileWatch where POSIX alone can show it. A watch that nothing happens to costs
// nothing: no thread of the process wakes up, so there is no timer or polling anywhere
// in it (GIO itself polls for a folder that does not exist, which is why such a
// folder's parent is watched instead).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  // Deep enough that the folders watched above each file's (for renames on the way)
  // stay inside the sandbox, away from the busy temporary folder.
  const std::string data = join_path(join_path(sandbox.root(), "home"), "data");
  const std::string present = join_path(data, "present");
  std::filesystem::create_directories(present);
  int reports = 0;
  auto watch = FileWatch::start(
      {join_path(present, "crm.db"), join_path(join_path(data, "missing"), "quotes.db")},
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
// seen too. POSIX only: Windows watches no folder, and its periodic look reports the
// files alone, which don't change as their folder comes back.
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

// A database behind a link (the file, or its folder) is watched where the link leads,
// side files beside that, and a link swapped for another is followed.
TEST(FileWatch, FollowsLinksToWhereTheyLead) {
  testing::Sandbox sandbox;
  namespace fs = std::filesystem;
  const std::string data = join_path(sandbox.root(), "data");
  const std::string folder = join_path(data, "com.tallowby.invoice");
  const std::string drive = join_path(sandbox.root(), "drive");
  const std::string other = join_path(sandbox.root(), "other");
  fs::create_directories(folder);
  fs::create_directories(drive);
  fs::create_directories(other);
  const std::string kept = join_path(drive, "books.db");
  watch_testing::append(kept, "x");
  const std::string db = join_path(folder, "invoices.db");
  fs::create_symlink(kept, db);
  const std::string linked_folder = join_path(data, "com.tallowby.crm");
  fs::create_symlink(drive, linked_folder);
  const std::string crm = join_path(linked_folder, "crm.db");

  watch_testing::Reports reports;
  auto watch = FileWatch::start({FileWatch::File{db, {"-wal"}}, FileWatch::File{crm}},
                                reports.recorder(), FileWatch::Options{});
  ASSERT_TRUE(watch.ok()) << watch.error();

  watch_testing::append(kept, "y");
  reports.expect_only(db, "a write through a linked file");
  watch_testing::touch(kept + "-wal");
  reports.expect_only(db + "-wal", "a side file beside where the link leads");
  watch_testing::append(join_path(drive, "crm.db"), "c");
  ASSERT_TRUE(reports.wait_for(crm).has_value()) << "a write in a linked folder";

  // The link swapped for one that leads elsewhere.
  const std::string moved = join_path(other, "books.db");
  watch_testing::append(moved, "x");
  fs::remove(db);
  fs::create_symlink(moved, db);
  ASSERT_TRUE(reports.wait_for(db).has_value()) << "the link swapped";
  watch_testing::settle(reports);
  watch_testing::append(moved, "z");
  reports.expect_only(db, "a write where the new link leads");

  // The folder link swapped.
  fs::remove(linked_folder);
  fs::create_symlink(other, linked_folder);
  ASSERT_TRUE(reports.wait_for(crm).has_value()) << "the folder link swapped";
  watch_testing::settle(reports);
  watch_testing::append(join_path(other, "crm.db"), "c");
  ASSERT_TRUE(reports.wait_for(crm).has_value()) << "a write in the newly linked folder";
}

// The data folder renamed away, another put in its place, and the first renamed back:
// each time the watch is placed again where the path now leads.
TEST(FileWatch, FollowsFoldersOnTheWayBeingRenamed) {
  testing::Sandbox sandbox;
  namespace fs = std::filesystem;
  const std::string data = join_path(join_path(sandbox.root(), "home"), "data");
  const std::string folder = join_path(data, "com.tallowby.crm");
  fs::create_directories(folder);
  const std::string db = join_path(folder, "crm.db");
  watch_testing::append(db, "x");
  watch_testing::Reports reports;
  auto watch = FileWatch::start({db}, reports.recorder());
  ASSERT_TRUE(watch.ok()) << watch.error();

  const std::string aside = data + ".aside";
  fs::rename(data, aside);
  ASSERT_TRUE(reports.wait_for(db).has_value()) << "the data folder renamed away";
  watch_testing::settle(reports);
  // What now stands at the old path is watched, not the folder that was moved.
  watch_testing::append(join_path(join_path(aside, "com.tallowby.crm"), "crm.db"), "moved");
  fs::create_directories(folder);
  watch_testing::touch(db);
  reports.expect_only(db, "a file in the folder now at the path");
  fs::remove_all(data);
  ASSERT_TRUE(reports.wait_for(db).has_value()) << "that folder removed";
  watch_testing::settle(reports);
  fs::rename(aside, data);
  ASSERT_TRUE(reports.wait_for(db).has_value()) << "the data folder renamed back";
  watch_testing::settle(reports);
  watch_testing::append(db, "back");
  reports.expect_only(db, "a write once renamed back");
}

// Permissions taken away and given back, on the file, its folder or the folder above
// (watched for renames on the way), are changes: whether the hub can read the file
// depends on them. A change of attributes that leaves permissions and owner as they
// were (times set, the same owner given again, as SQLite does to a -wal it opens when
// it runs as root) is none.
TEST(FileWatch, ReportsChangesOfPermissionOnTheWay) {
  testing::Sandbox sandbox;
  namespace fs = std::filesystem;
  const std::string data = join_path(join_path(sandbox.root(), "home"), "data");
  const std::string folder = join_path(data, "com.tallowby.crm");
  fs::create_directories(folder);
  const std::string db = join_path(folder, "crm.db");
  const std::string wal = db + "-wal";
  watch_testing::append(db, "x");
  watch_testing::append(wal, "w");
  watch_testing::Reports reports;
  auto watch = FileWatch::start({FileWatch::File{db, {"-wal"}}}, reports.recorder(), {});
  ASSERT_TRUE(watch.ok()) << watch.error();

  const struct {
    std::string path;
    fs::perms away;
    fs::perms back;
  } cases[] = {
      {db, fs::perms::none, fs::perms::owner_read | fs::perms::owner_write},
      {folder, fs::perms::none, fs::perms::owner_all},
      {data, fs::perms::owner_write, fs::perms::owner_all},
  };
  for (const auto& c : cases) {
    fs::permissions(c.path, c.away, fs::perm_options::replace);
    reports.expect_only(db, c.path + " made unreadable");
    watch_testing::settle(reports);
    fs::permissions(c.path, c.back, fs::perm_options::replace);
    reports.expect_only(db, c.path + " made readable again");
    watch_testing::settle(reports);
  }

  // Attributes changed with permissions and owner as they were: a later write to the
  // database is the first thing reported.
  ASSERT_EQ(::chown(wal.c_str(), ::getuid(), ::getgid()), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), nullptr, 0), 0);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  watch_testing::append(db, "y");
  reports.expect_only(db, "a write after attributes set as they were");
}

// Where no watch can be placed the files are looked at periodically and `slower` says
// which; once watches can be placed again it says none, and watches report again.
TEST(FileWatch, LooksPeriodicallyWhereNoWatchCanBePlaced) {
  testing::Sandbox sandbox;
  namespace fs = std::filesystem;
  const std::string refuse = join_path(sandbox.root(), "refuse-watches");
  watch_testing::touch(refuse);
  testing::ScopedEnvironment environment;
  environment.set(kRefuseWatchesVariable, refuse);
  const std::string folder = join_path(join_path(sandbox.root(), "data"), "com.tallowby.crm");
  fs::create_directories(folder);
  const std::string db = join_path(folder, "crm.db");
  const std::string program = join_path(join_path(sandbox.root(), "data"), "crm");
  watch_testing::append(db, "x");

  std::mutex mutex;
  std::condition_variable told;
  std::vector<std::vector<std::string>> slower;
  auto heard = [&](const std::vector<std::string>& expected) {
    std::unique_lock lock(mutex);
    return told.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(slower.begin(), slower.end(), expected) != slower.end();
    });
  };
  watch_testing::Reports reports;
  FileWatch::Options options;
  options.check_every = std::chrono::milliseconds(200);
  options.slower = [&](const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex);
    slower.push_back(paths);
    told.notify_all();
  };
  auto watch = FileWatch::start({FileWatch::File{db, {"-wal"}}, FileWatch::File{program}},
                                reports.recorder(), options);
  ASSERT_TRUE(watch.ok()) << watch.error();
  ASSERT_TRUE(heard({db, db + "-wal", program}));

  watch_testing::append(db, "y");
  reports.expect_only(db, "a write seen by the periodic look");
  watch_testing::touch(program);
  reports.expect_only(program, "a file appearing, seen by the periodic look");
  fs::permissions(db, fs::perms::none, fs::perm_options::replace);
  reports.expect_only(db, "a change of mode alone, seen by the periodic look");
  ASSERT_EQ(::chown(db.c_str(), ::getuid() + 1, ::getgid()), ::getuid() == 0 ? 0 : -1);
  if (::getuid() == 0) reports.expect_only(db, "a change of owner, seen by the periodic look");

  fs::remove(refuse);
  ASSERT_TRUE(heard({}));
  watch_testing::settle(reports);
  watch_testing::append(db + "-wal", "w");
  reports.expect_only(db + "-wal", "a write once watches are back");
}

}  // namespace
}  // namespace tallowby::platform
