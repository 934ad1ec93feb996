// What the reader says when a database or one of its side files stands on the disk as
// something other than a regular file: the file, by name, and what is wrong with it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "snapshot/reader.h"
#include "snapshot/sqlite_handles.h"
#include "support/reader_fixture.h"
#include "support/sandbox.h"

namespace tallowby::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using namespace testing::reader;

enum class Odd { pipe, folder, device };

void make_odd(Odd odd, const std::string& path) {
  switch (odd) {
    case Odd::pipe:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case Odd::folder:
      fs::create_directories(path);
      break;
    case Odd::device:
      fs::create_symlink("/dev/null", path);  // followed as SQLite would: a device
      break;
  }
}

void set_journal_mode(const std::string& database, const char* mode) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &raw), SQLITE_OK);
  const Connection connection(raw);
  ASSERT_EQ(sqlite3_exec(raw, (std::string("PRAGMA journal_mode=") + mode).c_str(), nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
}

TEST(OddFiles, AreNamedWithWhatIsWrong) {
  const struct {
    const char* suffix;  // "" for the database itself
    Odd odd;
    std::string reason;  // empty: counted as no database there, as a tool not yet used
  } cases[] = {
      {"", Odd::pipe, ""},
      {"", Odd::folder, ""},
      {"", Odd::device, "its invoices.db isn't a regular file"},
      {"-journal", Odd::pipe, "its invoices.db-journal isn't a regular file"},
      {"-journal", Odd::folder, "its invoices.db-journal isn't a regular file"},
      {"-journal", Odd::device, "its invoices.db-journal isn't a regular file"},
      {"-wal", Odd::pipe, "its invoices.db-wal isn't a regular file"},
      {"-wal", Odd::folder, "its invoices.db-wal isn't a regular file"},
      {"-wal", Odd::device, "its invoices.db-wal isn't a regular file"},
      {"-shm", Odd::pipe, "its invoices.db-shm isn't a regular file"},
      {"-shm", Odd::folder, "its invoices.db-shm isn't a regular file"},
      {"-shm", Odd::device, "its invoices.db-shm isn't a regular file"},
  };
  const SpoiltCase gone{"", "invoice", {}, "", [](Summary&) {}};
  const std::string without_invoice = to_json(expected_without(gone));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + " " + std::to_string(static_cast<int>(c.odd)));
    Sandbox sandbox;
    write_healthy_suite(sandbox);
    const std::string invoices = sandbox.database_path("invoice");
    // The journal each side file belongs to, so SQLite itself would look for it.
    set_journal_mode(invoices, std::string(c.suffix) == "-journal" ? "DELETE" : "WAL");
    if (*c.suffix == '\0') fs::remove(invoices);
    make_odd(c.odd, invoices + c.suffix);
    const Dashboard dashboard = dashboard_or_fail(short_bounds());
    EXPECT_EQ(to_json(dashboard.summary), without_invoice);
    EXPECT_EQ(unread_text(dashboard), c.reason.empty() ? "" : "invoice: " + c.reason);
    const bool absent = std::find(dashboard.absent.begin(), dashboard.absent.end(), "invoice") !=
                        dashboard.absent.end();
    EXPECT_EQ(absent, c.reason.empty());
  }
}

// SQLite keeps the side files beside where a linked database's name leads, so that is
// where they are looked at, and named.
TEST(OddFiles, BesideALinkedDatabaseAreLookedForWhereItLeads) {
  Sandbox sandbox;
  write_healthy_suite(sandbox);
  const std::string invoices = sandbox.database_path("invoice");
  const std::string elsewhere = sandbox.root() + "/kept/books.db";
  fs::create_directories(sandbox.root() + "/kept");
  set_journal_mode(invoices, "WAL");
  fs::rename(invoices, elsewhere);
  fs::create_symlink(elsewhere, invoices);
  make_odd(Odd::pipe, elsewhere + "-wal");
  const Dashboard dashboard = dashboard_or_fail(short_bounds());
  EXPECT_EQ(unread_text(dashboard), "invoice: its books.db-wal isn't a regular file");
}

}  // namespace
}  // namespace tallowby::snapshot
