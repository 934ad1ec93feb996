// FileWatch on the real file system: what counts as a change to a watched file, and
// files whose folders don't exist yet. A quiet file is shown quiet by a later change to
// a neighbour in the same folder: reports from one folder come in order, so anything
// the quiet file caused would have come first.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/watch_reports.h"
#include "support/sandbox.h"

namespace tallowby::platform {
namespace {

using testing::Sandbox;
using namespace watch_testing;

TEST(FileWatch, ReportsWritesCreationRemovalAndRenamesButNotReads) {
  Sandbox sandbox;
  const std::string folder = join_path(sandbox.root(), "com.tallowby.crm");
  fs::create_directories(native(folder));
  const std::string db = join_path(folder, "crm.db");
  const std::string journal = join_path(folder, "crm.db-journal");
  const std::string neighbour = join_path(folder, "notes.txt");
  append(db, "first");
  touch(neighbour);
  Reports reports;
  auto watch = FileWatch::start({db, journal}, reports.recorder());
  ASSERT_TRUE(watch.ok()) << watch.error();

  append(db, "more");
  reports.expect_only(db, "a write");
  touch(journal);
  reports.expect_only(journal, "creation");
  fs::remove(native(journal));
  reports.expect_only(journal, "removal");
  fs::rename(native(neighbour), native(journal));
  reports.expect_only(journal, "a rename onto the name");
  fs::rename(native(journal), native(neighbour));
  reports.expect_only(journal, "a rename away from the name");

  // Opening and reading the database, and changing a file that isn't watched, are
  // not changes: the write to the journal after them is the first thing reported.
  {
    std::ifstream in(native(db), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "firstmore");
  }
  append(neighbour, "n");
  touch(journal);
  reports.expect_only(journal, "after a read");
}

// Whether the hub may read a file is part of what it is: taking write or read
// permission away and giving it back are changes (on Windows the read-only attribute,
// seen by the periodic look).
TEST(FileWatch, ReportsAChangeOfPermission) {
  Sandbox sandbox;
  const std::string folder = join_path(sandbox.root(), "com.tallowby.crm");
  fs::create_directories(native(folder));
  const std::string db = join_path(folder, "crm.db");
  append(db, "first");
  Reports reports;
  auto watch = FileWatch::start({db}, reports.recorder());
  ASSERT_TRUE(watch.ok()) << watch.error();

  fs::permissions(native(db), fs::perms::owner_read, fs::perm_options::replace);
  reports.expect_only(db, "permission taken away");
  fs::permissions(native(db), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  reports.expect_only(db, "permission given back");
}

TEST(FileWatch, WatchesThroughTheNearestFolderThatExists) {
  Sandbox sandbox;
  const std::string data = join_path(sandbox.root(), "data");
  fs::create_directories(native(data));
  const std::string folder = join_path(join_path(data, "one"), "two");
  const std::string db = join_path(folder, "invoices.db");
  const std::string wal = join_path(folder, "invoices.db-wal");
  Reports reports;
  auto watch = FileWatch::start({db, wal}, reports.recorder());
  ASSERT_TRUE(watch.ok()) << watch.error();

  // Where folders are watched, the files are reported as their folder appears, since
  // they could have come with it; after that the watch is on the new folder itself.
  fs::create_directories(native(folder));
  if (can_watch_folders()) {
    ASSERT_TRUE(reports.wait_for(db).has_value()) << "the folders appearing";
  }
  settle(reports);
  touch(db);
  reports.expect_only(db, "a file appearing in a folder that appeared");
  append(wal, "w");
  reports.expect_only(wal, "a write in a folder that appeared");
}

}  // namespace
}  // namespace tallowby::platform
