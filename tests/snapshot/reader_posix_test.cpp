// Reader cases that need POSIX: symbolic links, named pipes, file names that are not
// UTF-8, file modes, and reads run in a child process.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/platform.h"
#include "snapshot/reader.h"
#include "suite/registry.h"
#include "support/fixture_db.h"
#include "support/reader_fixture.h"
#include "support/sandbox.h"

namespace tallowby::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::create_tool_db;
using testing::local_date;
using testing::Sandbox;
using namespace testing::reader;

TEST(SnapshotReader, FollowsLinksToDatabases) {
  const std::string today = local_date();
  {
    Sandbox sandbox;
    const std::string elsewhere = sandbox.root() + "/elsewhere.db";
    const std::string real = create_tool_db(
        sandbox, "expenses",
        "INSERT INTO expenses (amount, expense_date) VALUES (12.5, '" + today + "');");
    fs::rename(real, elsewhere);
    fs::create_symlink(elsewhere, sandbox.database_path("expenses"));
    const Dashboard dashboard = dashboard_or_fail();
    EXPECT_EQ(base::json_number(dashboard.summary.real("expenses_month")), "12.5");
    EXPECT_EQ(unread_text(dashboard), "");
  }
  {
    Sandbox sandbox;
    fs::create_symlink(sandbox.root() + "/gone.db", sandbox.database_path("expenses"));
    const Dashboard dashboard = dashboard_or_fail();
    EXPECT_EQ(base::json_number(dashboard.summary.real("expenses_month")), "0.0");
    EXPECT_EQ(unread_text(dashboard), "");
    EXPECT_EQ(dashboard.absent.front(), "expenses");
    // Reading through a broken link must not create its target.
    EXPECT_FALSE(fs::exists(sandbox.root() + "/gone.db"));
  }
}

TEST(SnapshotReader, SkipsADatabaseWhoseLocationIsNotUtf8) {
  Sandbox sandbox;
  const std::string odd_home = sandbox.root() + "/d\xff";
  sandbox.environment().set("XDG_DATA_HOME", odd_home);
  const std::string folder = odd_home + "/com.tallowby.invoice";
  fs::create_directories(folder);
  fs::copy_file(create_tool_db(sandbox, "invoice", business_row("'Inv'", "'EUR'")),
                folder + "/invoices.db");

  EXPECT_FALSE(open_tool_db(odd_home, "invoice").connection);
  EXPECT_TRUE(open_tool_db(sandbox.data_home(), "invoice").connection);
  // Said, not read from another folder in its place.
  const Result<Summary> summary = get_summary();
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error(), "XDG_DATA_HOME is not valid UTF-8");
}

TEST(SnapshotReader, SkipsANamedPipeAtADatabaseLocation) {
  Sandbox sandbox;
  const std::string folder = sandbox.data_home() + "/com.tallowby.crm";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder + "/crm.db").c_str(), 0600), 0);
  // Opening a pipe that has no writer blocks for ever, so the read runs in a child
  // process that is given a generous bound and killed if it is still stuck.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const ToolDb db = open_tool_db(sandbox.data_home(), "crm");
    // Not a file the user keeps data in: no database there, nothing to report.
    ::_exit(db.connection || !db.unread.empty() || !db.absent ? 1 : 0);
  }
  int status = -1;
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 50) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    ::usleep(50 * 1000);
  }
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "reading a named pipe as a database blocked";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the pipe was opened as a database";
}

// Runs `job` in a child process and gives back what it returned, or nullopt when the
// child failed or was still running after `limit` (it is killed then). The limit is a
// safety net for a read that would otherwise never end, not a timing requirement.
// `as_nobody` drops root's rights in the child first; a child that can't drop them
// gives "<still privileged>".
std::optional<std::string> run_in_child(const std::function<std::string()>& job,
                                        bool as_nobody = false,
                                        std::chrono::seconds limit = std::chrono::seconds(120)) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(fds[0]);
    constexpr uid_t kNobody = 65534;
    std::string out;
    if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                      ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      out = "<still privileged>";
    } else {
      out = job();
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool finished = false;
  while (!finished) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      finished = true;  // end of output: the child is done writing
    }
  }
  ::close(fds[0]);
  if (!finished) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

TEST(SnapshotReader, AFileThatCantBeOpenedForReadingIsReported) {
  Sandbox sandbox;
  write_healthy_suite(sandbox);
  const std::string locked_out = sandbox.database_path("invoice");
  fs::permissions(locked_out, fs::perms::none);
  // Root reads any file whatever its mode, so as root the read runs in a child that
  // has dropped to nobody; the sandbox must be reachable for it.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    fs::permissions(sandbox.root(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  }
  const std::optional<std::string> seen = run_in_child([] { return describe_snapshot(); }, as_root);
  ASSERT_TRUE(seen.has_value());
  if (*seen == "<still privileged>") GTEST_SKIP() << "cannot drop root's rights here";

  SpoiltCase gone{"", "invoice", {}, "", [](Summary&) {}};
  const Summary expected = expected_without(gone);
  EXPECT_EQ(*seen, to_json(expected) + "\ninvoice: " + kNoPermission);
}

// A location the hub can't look at may hold a database: said as unread, with every
// figure of the tool, never as absent.
TEST(SnapshotReader, ALocationThatCantBeLookedAtIsUnreadNotAbsent) {
  struct Case {
    const char* what;
    std::function<void(const Sandbox&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a tool folder that can't be searched",
       [](const Sandbox& sandbox) {
         fs::permissions(fs::path(sandbox.database_path("invoice")).parent_path(),
                         fs::perms::owner_read | fs::perms::owner_write);
       },
       kNoPermission},
      {"a loop of symbolic links",
       [](const Sandbox& sandbox) {
         const std::string path = sandbox.database_path("invoice");
         fs::remove(path);
         fs::create_symlink(path + ".other", path);
         fs::create_symlink(path, path + ".other");
       },
       "the database file couldn't be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    write_healthy_suite(sandbox);
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
      fs::permissions(sandbox.root(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
      fs::permissions(sandbox.data_home(),
                      fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    c.make(sandbox);
    const std::optional<std::string> seen = run_in_child(
        [] {
          const Dashboard dashboard = dashboard_or_fail();
          std::string text = describe(dashboard) + "\nabsent:";
          for (const std::string& key : dashboard.absent) text += " " + key;
          for (const Unread& unread : dashboard.unread) {
            text += "\nfields:";
            for (const std::string& field : unread.fields) text += " " + field;
          }
          return text;
        },
        as_root);
    ASSERT_TRUE(seen.has_value());
    if (*seen == "<still privileged>") GTEST_SKIP() << "cannot drop root's rights here";
    SpoiltCase gone{"", "invoice", {}, "", [](Summary&) {}};
    std::string fields;
    for (const std::string& field : kAllInvoiceFields) fields += " " + field;
    EXPECT_EQ(*seen, to_json(expected_without(gone)) + "\ninvoice: " + c.reason +
                         "\nabsent:\nfields:" + fields);
  }
}

TEST(SnapshotReader, AStatementPastItsBoundGivesItsDefault) {
  Sandbox sandbox;
  write_healthy_suite(sandbox);
  // A view that never ends in place of the invoices table: without the statement
  // bound the read would run for ever (and the child would be killed).
  sandbox.create_database(
      "invoice", "CREATE TABLE business (id INTEGER PRIMARY KEY, name TEXT, currency TEXT);" +
                     business_row("'Inv'", "'EUR'") +
                     "CREATE VIEW invoices AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                     "SELECT i + 1 FROM n) SELECT i AS total, 'sent' AS status, '' AS paid_date,"
                     " '' AS due_date FROM n;");
  const std::optional<std::string> seen =
      run_in_child([] { return describe_snapshot(short_bounds()); });
  ASSERT_TRUE(seen.has_value()) << "the read did not end";

  SpoiltCase gone{"", "invoice", {}, "", [](Summary& s) {
                    s.business_name = "Inv";
                    s.currency = "EUR";
                  }};
  EXPECT_EQ(*seen, to_json(expected_without(gone)) + "\ninvoice: " + kTooSlow);
}

// The reader's VFS opens nothing but regular files: a named pipe in place of one of a
// database's journal files never holds the read, and only that tool goes unread.
TEST(SnapshotReader, APipeBesideADatabaseEndsTheReadOfThatToolOnly) {
  struct Case {
    const char* companion;  // the file the pipe stands in for
    const char* journal_mode;
  };
  const Case cases[] = {{"-journal", "DELETE"}, {"-wal", "WAL"}, {"-shm", "WAL"}};
  const SpoiltCase gone{"", "invoice", {}, "", [](Summary&) {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.companion);
    Sandbox sandbox;
    write_healthy_suite(sandbox);
    const std::string invoices = sandbox.database_path("invoice");
    {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(invoices.c_str(), &raw), SQLITE_OK);
      const Connection connection(raw);
      ASSERT_EQ(sqlite3_exec(raw, (std::string("PRAGMA journal_mode=") + c.journal_mode).c_str(),
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    ASSERT_EQ(::mkfifo((invoices + c.companion).c_str(), 0600), 0);
    // Opening the pipe would block for ever, so the read runs in a child that is
    // killed if it is still there after a generous while.
    const std::optional<std::string> seen = run_in_child([] { return describe_snapshot(); });
    ASSERT_TRUE(seen.has_value()) << "the read did not end";
    EXPECT_EQ(*seen, to_json(expected_without(gone)) + "\ninvoice: its invoices.db" + c.companion +
                         " isn't a regular file");
  }
}

// The open call the VFS puts in place of the system's checks what it really opened,
// so a pipe swapped in after the location was looked at is refused too, at once.
TEST(SnapshotReader, TheOpenCallRefusesAPipeWithoutWaiting) {
  Sandbox sandbox;
  const platform::OpenCall open_call = platform::open_call_that_never_waits();
  ASSERT_NE(open_call, nullptr);
  const std::string pipe = sandbox.root() + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::optional<std::string> seen = run_in_child([&] {
    errno = 0;
    const int fd = open_call(pipe.c_str(), O_RDONLY, 0);
    return std::to_string(fd) + " " + std::to_string(errno);
  });
  ASSERT_TRUE(seen.has_value()) << "opening the pipe blocked";
  EXPECT_EQ(*seen, "-1 " + std::to_string(EINVAL));

  const std::string file = sandbox.root() + "/file";
  testing::write_text_file(file, "x");
  for (const std::string& path : {file, sandbox.root()}) {
    const int fd = open_call(path.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0) << path;
    // Handed over as SQLite would have opened it itself: blocking reads.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << path;
    ::close(fd);
  }
}

// Each reason the page is given carries its stable code, whatever the words: one small
// fixture per code, in a healthy suite where only the invoice database is spoilt. Read
// in a child that, under root, drops to nobody, so that permissions hold.
TEST(SnapshotReader, EachReasonCarriesItsCode) {
  struct Case {
    const char* what;
    std::function<void(const Sandbox&, const std::string& path)> make;
    std::string code;
    std::string reason;  // empty: the words aren't this case's point
  };
  const auto replace_with = [](const std::string& sql) {
    return [sql](const Sandbox& sandbox, const std::string&) {
      sandbox.create_database("invoice",
                              "CREATE TABLE business (id INTEGER PRIMARY KEY, name "
                              "TEXT, currency TEXT);" +
                                  sql);
    };
  };
  const std::string invoices = "CREATE TABLE invoices (total, status, paid_date, due_date);";
  const std::vector<Case> cases = {
      {"random bytes",
       [](const Sandbox&, const std::string& path) {
         testing::write_text_file(path, std::string(4096, 'x'));
       },
       "damaged", kDamaged},
      {"no invoices table", replace_with("CREATE TABLE other (x);"), "not_tallowby",
       "it has no invoices table"},
      {"no due_date column", replace_with("CREATE TABLE invoices (total, status, paid_date);"),
       "not_tallowby", "its invoices table has no due_date column"},
      {"a file that can't be read",
       [](const Sandbox&, const std::string& path) { fs::permissions(path, fs::perms::none); },
       "no_permission", kNoPermission},
      {"a folder that can't be searched",
       [](const Sandbox&, const std::string& path) {
         fs::permissions(fs::path(path).parent_path(), fs::perms::owner_read);
       },
       "no_permission", kNoPermission},
      {"a view that never ends",
       replace_with("CREATE VIEW invoices AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                    "i + 1 FROM n) SELECT i AS total, 'sent' AS status, '' AS paid_date, '' AS "
                    "due_date FROM n;"),
       "too_slow", kTooSlow},
      {"a status longer than a value may be",
       replace_with(invoices +
                    "INSERT INTO invoices VALUES (1, printf('%.*c', 4096, 's'), '', '');"),
       "too_large", kTooLarge},
      {"an integer sum that overflows",
       replace_with(invoices + "INSERT INTO invoices VALUES (9223372036854775807, 'sent', '', ''),"
                               " (1, 'sent', '', '');"),
       "not_calculated", kNotCalculated},
      {"an amount that isn't a number",
       replace_with(invoices + "INSERT INTO invoices VALUES ('lots', 'sent', '', '');"),
       "not_calculated", "1 amount in its invoices table isn't a number"},
      {"a loop of symbolic links",
       [](const Sandbox&, const std::string& path) {
         fs::remove(path);
         fs::create_symlink(path + ".other", path);
         fs::create_symlink(path, path + ".other");
       },
       "cant_open", "the database file couldn't be opened"},
      {"a folder where its journal goes",
       [](const Sandbox&, const std::string& path) { fs::create_directory(path + "-journal"); },
       "not_regular_file", "its invoices.db-journal isn't a regular file"},
      {"a WAL database in a folder that can't be written, with no -shm yet",
       [](const Sandbox&, const std::string& path) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
         ASSERT_FALSE(fs::exists(path + "-shm"));
         fs::permissions(fs::path(path).parent_path(),
                         fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec);
       },
       "folder_not_writable",
       "its folder can't be written, and SQLite needs to add a file beside it to read it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    write_healthy_suite(sandbox);
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
      fs::permissions(sandbox.root(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    }
    c.make(sandbox, sandbox.database_path("invoice"));
    const std::optional<std::string> seen = run_in_child(
        [] {
          ReadOptions options = short_bounds();
          options.limits.longest_value_bytes = 1024;
          std::string text;
          for (const Unread& unread : dashboard_or_fail(options).unread) {
            text += unread.tool + " " + unread.code + ": " + unread.reason + "\n";
          }
          return text;
        },
        as_root);
    ASSERT_TRUE(seen.has_value());
    if (*seen == "<still privileged>") GTEST_SKIP() << "cannot drop root's rights here";
    EXPECT_EQ(*seen, "invoice " + c.code + ": " + c.reason + "\n");
  }
}

// A tool holding its lock is busy.
TEST(SnapshotReader, ALockedDatabaseIsBusyByCode) {
  Sandbox sandbox;
  write_healthy_suite(sandbox);
  const testing::ExclusiveLock lock(sandbox.database_path("invoice"));
  const std::optional<std::string> seen = run_in_child([] {
    std::string text;
    for (const Unread& unread : dashboard_or_fail(short_bounds()).unread) {
      text += unread.tool + " " + unread.code + "\n";
    }
    return text;
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, "invoice busy\n");
}

}  // namespace
}  // namespace tallowby::snapshot
