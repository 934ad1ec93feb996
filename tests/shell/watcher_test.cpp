// The watcher over real tool databases and programs: a committed write in either
// journal mode is one call per burst, a tool or database appearing where no folder
// was is seen, and the hub's own reads are no change at all.
#include "shell/watcher.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "suite/registry.h"
#include "support/fixture_db.h"
#include "support/sandbox.h"

namespace tallowby::shell {
namespace {

using namespace std::chrono_literals;
using testing::Sandbox;

class Calls {
 public:
  Watcher::Changed recorder() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      arrived_.notify_all();
    };
  }
  // Waits until there have been `count` calls; the limit is a safety bound far above
  // the time a call takes.
  bool reach(int count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, 20s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int count_ = 0;
};

// A tool's own writes: a few commits in a row through a read-write connection, which
// is then closed (in WAL mode the last close also checkpoints and removes the -wal).
void commit_rows(const std::string& path, const char* table, int rows) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  for (int i = 0; i < rows; ++i) {
    const std::string sql = std::string("INSERT INTO ") + table + " DEFAULT VALUES";
    ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db.get());
  }
}

// Long enough that a burst under a loaded machine stays one burst.
constexpr Watcher::Timing kPatient{std::chrono::milliseconds(1500), std::chrono::seconds(60)};

TEST(Watcher, ACommittedWriteIsOneCallInEitherJournalMode) {
  Sandbox sandbox;
  const std::string crm = testing::create_tool_db(sandbox, "crm");
  const std::string invoices =
      testing::create_tool_db(sandbox, "invoice", "PRAGMA journal_mode=WAL;");
  Calls calls;
  auto watcher = Watcher::start(calls.recorder(), kPatient);
  ASSERT_TRUE(watcher.ok()) << watcher.error();

  commit_rows(crm, "customers", 3);
  ASSERT_TRUE(calls.reach(1)) << "a write in rollback-journal mode was not seen";
  commit_rows(invoices, "invoices", 3);
  ASSERT_TRUE(calls.reach(2)) << "a write in WAL mode was not seen";
  // Past another quiet spell, nothing more came of either burst.
  std::this_thread::sleep_for(kPatient.quiet * 2);
  EXPECT_EQ(calls.count(), 2);
}

TEST(Watcher, SeesToolsAndDatabasesAppearWhereNoFolderWas) {
  Sandbox sandbox;
  Calls calls;
  auto watcher = Watcher::start(calls.recorder());
  ASSERT_TRUE(watcher.ok()) << watcher.error();

  sandbox.install_tool("quotes");
  ASSERT_TRUE(calls.reach(1)) << "an installed tool was not seen";
  const int after_install = calls.count();
  testing::create_tool_db(sandbox, "inventory");
  ASSERT_TRUE(calls.reach(after_install + 1)) << "a new database was not seen";
  const int after_create = calls.count();
  std::filesystem::remove(sandbox.program_path("quotes"));
  EXPECT_TRUE(calls.reach(after_create + 1)) << "a removed tool was not seen";
}

TEST(Watcher, TheHubsOwnReadsAreNoChange) {
  Sandbox sandbox;
  // Every tool's database, in both journal modes; a WAL database's reader creates and
  // writes its -shm, which is not watched.
  testing::create_tool_db(sandbox, "expenses", "PRAGMA journal_mode=WAL;");
  testing::create_tool_db(sandbox, "invoice");
  testing::create_tool_db(sandbox, "quotes", "PRAGMA journal_mode=WAL;");
  testing::create_tool_db(sandbox, "inventory");
  testing::create_tool_db(sandbox, "crm");
  for (const char* key : {"expenses", "invoice", "quotes", "inventory", "crm"}) {
    sandbox.install_tool(key);
  }
  // A running tool keeps its connection open, so its last commits stay in the -wal,
  // which the hub's reads then open too.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(sandbox.database_path("quotes").c_str(), &raw, SQLITE_OPEN_READWRITE,
                            nullptr),
            SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> running_tool(raw, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(raw, "INSERT INTO quotes DEFAULT VALUES", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Calls calls;
  auto watcher = Watcher::start(calls.recorder(), {std::chrono::milliseconds(100), 1s});
  ASSERT_TRUE(watcher.ok()) << watcher.error();

  for (int load = 0; load < 3; ++load) {
    const auto reply = commands::handle_command("get_dashboard", nlohmann::json());
    ASSERT_EQ(reply.kind, commands::CommandReply::Kind::resolved) << reply.text;
  }
  // Long past the time a change takes to be reported.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(calls.count(), 0) << "the hub's own reads were taken for a change";

  // The watcher was listening all along: a tool's write is seen.
  commit_rows(sandbox.database_path("expenses"), "expenses", 1);
  EXPECT_TRUE(calls.reach(1));
}

// Where no watch can be placed, every tool is named as slower, a commit is still one
// call, and once watches can be placed again no tool is named.
TEST(Watcher, NamesTheToolsOnlyLookedAtPeriodically) {
  Sandbox sandbox;
  const std::string refuse = sandbox.root() + "/refuse-watches";
  testing::write_text_file(refuse, "");
  testing::ScopedEnvironment environment;
  environment.set(platform::kRefuseWatchesVariable, refuse);
  const std::string crm = testing::create_tool_db(sandbox, "crm");

  std::mutex mutex;
  std::condition_variable told;
  std::vector<std::vector<std::string>> heard;
  auto hears = [&](const std::vector<std::string>& expected) {
    std::unique_lock lock(mutex);
    return told.wait_for(
        lock, 20s, [&] { return std::find(heard.begin(), heard.end(), expected) != heard.end(); });
  };
  Calls calls;
  auto watcher = Watcher::start(
      calls.recorder(), {std::chrono::milliseconds(100), 1s},
      [&](const std::vector<std::string>& tools) {
        std::lock_guard lock(mutex);
        heard.push_back(tools);
        told.notify_all();
      },
      std::chrono::milliseconds(200));
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  std::vector<std::string> every_tool;
  for (const suite::ToolInfo& tool : suite::tools()) every_tool.emplace_back(tool.key);
  ASSERT_TRUE(hears(every_tool));

  commit_rows(crm, "customers", 1);
  ASSERT_TRUE(calls.reach(1)) << "a write was not seen by the periodic look";

  // Where folders are never watched (Windows), the tools stay on the periodic look.
  if (!platform::can_watch_folders()) return;
  std::filesystem::remove(refuse);
  ASSERT_TRUE(hears({}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard.size(), 2u) << "the same set was told twice";
}

std::filesystem::path as_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Watching keeps no folder from being renamed or removed (on Windows a watch holds a
// folder open): the data folder renamed away and back is watched again, and a tool's
// folder and then its parent can be removed while the hub watches.
TEST(Watcher, KeepsFoldersFreeToRenameAndRemove) {
  namespace fs = std::filesystem;
  Sandbox sandbox;
  const std::string crm = testing::create_tool_db(sandbox, "crm");
  const std::string program = sandbox.install_tool("invoice");
  Calls calls;
  auto watcher = Watcher::start(calls.recorder(), {std::chrono::milliseconds(100), 1s});
  ASSERT_TRUE(watcher.ok()) << watcher.error();

  const fs::path data = as_path(sandbox.data_home());
  const fs::path aside = as_path(sandbox.data_home() + ".aside");
  std::error_code error;
  fs::rename(data, aside, error);
  ASSERT_FALSE(error) << "renaming the data folder: " << error.message();
  ASSERT_TRUE(calls.reach(1)) << "the data folder going was not seen";
  fs::rename(aside, data, error);
  ASSERT_FALSE(error) << "renaming it back: " << error.message();
  std::this_thread::sleep_for(1s);  // its coming back is one burst, the write another
  const int before_write = calls.count();
  commit_rows(crm, "customers", 1);
  ASSERT_TRUE(calls.reach(before_write + 1)) << "a write after the rename was not seen";

  const fs::path tool_folder = as_path(program).parent_path();
  fs::remove_all(tool_folder, error);
  EXPECT_FALSE(error) << "removing the tool's folder: " << error.message();
  fs::remove_all(data, error);
  EXPECT_FALSE(error) << "removing its parent: " << error.message();
  // Gone, not only marked for removal while something holds it open.
  for (int waited = 0; waited < 100 && fs::exists(data); ++waited) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(fs::exists(data)) << "the data folder is still there";
}

// The hub's event source: "watching" with the slower tools as its detail.
TEST(Watcher, TheHubSendsWatchingWithTheSlowerTools) {
  Sandbox sandbox;
  const std::string refuse = sandbox.root() + "/refuse-watches";
  testing::write_text_file(refuse, "");
  testing::ScopedEnvironment environment;
  environment.set(platform::kRefuseWatchesVariable, refuse);
  std::mutex mutex;
  std::condition_variable sent;
  std::vector<std::pair<std::string, std::string>> events;
  auto source =
      watch_tools([&](std::string_view name, const std::optional<nlohmann::json>& detail) {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), detail ? detail->dump() : "none");
        sent.notify_all();
      });
  ASSERT_NE(source, nullptr);
  std::unique_lock lock(mutex);
  nlohmann::json every_tool = nlohmann::json::array();
  for (const suite::ToolInfo& tool : suite::tools()) every_tool.push_back(tool.key);
  const std::pair<std::string, std::string> expected{
      "watching", nlohmann::json{{"slower", every_tool},
                                 {"usual", platform::can_watch_folders() ? "watch" : "look"}}
                      .dump()};
  EXPECT_TRUE(sent.wait_for(lock, 20s, [&] {
    return std::find(events.begin(), events.end(), expected) != events.end();
  }));
}

}  // namespace
}  // namespace tallowby::shell
