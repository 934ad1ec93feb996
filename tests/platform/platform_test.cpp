/*
 * Checks the platform helpers against fixed expectations, from pure path handling through the
 * process environment and real files to starting a thread. The path and user-folder tests walk
 * tables of cases and add the inputs to each failure message, so a broken row can be told from the
 * rest. Tests that set variables do so through a ScopedEnvironment, and those that need files
 * build them below a Sandbox root. The thread tests look at the new thread from inside its job and
 * compare what it saw after the call returns.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "support/sandbox.h"

namespace tallowby::platform {
namespace {

using testing::Sandbox;
using testing::ScopedEnvironment;

// An empty folder adds no slash, since "" + "crm" giving "/crm" would turn a relative path into an
// absolute one.
TEST(JoinPath, AddsOneSlashOnlyWhenNeeded) {
  struct Case {
    const char* folder;
    const char* part;
    const char* joined;
  };
  const Case cases[] = {
      {"/home/ann/.local/share", "Tallowby CRM", "/home/ann/.local/share/Tallowby CRM"},
      {"/home/ann/.local/share/", "Tallowby CRM", "/home/ann/.local/share/Tallowby CRM"},
      {"", "Tallowby CRM", "Tallowby CRM"},
      {"/", "crm", "/crm"},
      {"relative", "crm", "relative/crm"},
      // Parts are used as given: nothing is normalised.
      {"/a//", "./b", "/a//./b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_path(c.folder, c.part), c.joined) << c.folder << " + " << c.part;
  }
}

// An empty parent and no parent are different answers: a bare name such as
// "com.tallowby.dashboard" gives "", while "/" and "" give nullopt. Slashes at the end or doubled
// don't count as a level, so "/home/ann/" gives "/home" and "a//b" gives "a".
TEST(ParentFolder, FindsTheEnclosingFolderOrNone) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"/home/ann/.local/share/com.tallowby.dashboard", "/home/ann/.local/share"},
      {"/home/ann/", "/home"},
      {"/com.tallowby.dashboard", "/"},
      {"com.tallowby.dashboard", ""},
      {"a//b", "a"},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
  }
}

TEST(ProgramFileName, HasNoSuffix) {
  EXPECT_EQ(program_file_name("expenses"), "expenses");
}

TEST(UserFolders, PreferAbsoluteXdgThenHomeThenNone) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> data;
    std::optional<std::string> cache;
  };
  const Case cases[] = {
      {"/x/data", "/home/ann", "/x/data", "/x/data"},
      {std::nullopt, "/home/ann", "/home/ann/.local/share", "/home/ann/.cache"},
      {std::nullopt, "/home/ann/", "/home/ann/.local/share", "/home/ann/.cache"},
      // A relative or empty XDG value is ignored, as the XDG rules say.
      {"x/data", "/home/ann", "/home/ann/.local/share", "/home/ann/.cache"},
      {"", "/home/ann", "/home/ann/.local/share", "/home/ann/.cache"},
      {std::nullopt, "", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"relative", std::nullopt, std::nullopt, std::nullopt},
      // A value that is not valid UTF-8 counts as not set.
      {"/x/\xff", "/home/ann", "/home/ann/.local/share", "/home/ann/.cache"},
      {std::nullopt, "/home/\xff", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnvironment env;
    // Unsets a variable whose case has no value, so that one set on the machine running the test
    // can't leak into the result.
    auto apply = [&env](const char* name, const std::optional<std::string>& value) {
      value ? env.set(name, *value) : env.unset(name);
    };
    // Both XDG variables get the same value, so an accepted one shows up in both columns; only the
    // fallbacks below HOME tell data from cache.
    apply("XDG_DATA_HOME", c.xdg);
    apply("XDG_CACHE_HOME", c.xdg);
    apply("HOME", c.home);
    EXPECT_EQ(data_home(), c.data)
        << c.xdg.value_or("<unset>") << " " << c.home.value_or("<unset>");
    EXPECT_EQ(cache_home(), c.cache)
        << c.xdg.value_or("<unset>") << " " << c.home.value_or("<unset>");
  }
}

TEST(Environment, IsReadAfreshEachCall) {
  ScopedEnvironment env;
  env.unset("TALLOWBY_TEST_VALUE");
  EXPECT_EQ(environment("TALLOWBY_TEST_VALUE"), std::nullopt);
  // Set but empty must stay distinct from unset: "" here, nullopt above.
  env.set("TALLOWBY_TEST_VALUE", "");
  EXPECT_EQ(environment("TALLOWBY_TEST_VALUE"), "");
  env.set("TALLOWBY_TEST_VALUE", "two");
  EXPECT_EQ(environment("TALLOWBY_TEST_VALUE"), "two");
}

TEST(PathExists, FollowsLinksAndCountsFolders) {
  Sandbox sandbox;
  namespace fs = std::filesystem;
  const std::string file = sandbox.root() + "/file";
  const std::string folder = sandbox.root() + "/folder";
  testing::write_text_file(file, "x");
  fs::create_directory(folder);
  fs::create_symlink(file, sandbox.root() + "/good-link");
  fs::create_symlink(sandbox.root() + "/missing", sandbox.root() + "/broken-link");

  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(path_exists(folder));
  EXPECT_TRUE(path_exists(sandbox.root() + "/good-link"));
  // The link itself is there, but what counts is its target, which is not.
  EXPECT_FALSE(path_exists(sandbox.root() + "/broken-link"));
  EXPECT_FALSE(path_exists(sandbox.root() + "/missing"));
  // The system reports this as ENOTDIR rather than ENOENT, and it must still read as absent.
  EXPECT_FALSE(path_exists(file + "/below-a-file"));
}

TEST(OsErrorText, IsTheSystemMessageAndCode) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ENOEXEC), "Exec format error (os error 8)");
}

TEST(RunOnThread, RunsTheJobWithTheRequestedStackAndName) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t seen_stack = 0;
  // Linux limits a thread name to 16 bytes with its terminator, so the longer name asked for below
  // is seen cut to 15 characters, "context-creatio".
  char seen_name[16] = {};
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  // The job writes this function's locals by reference and they are read below without a lock, so
  // run_on_thread must not return before the job has ended.
  auto result = run_on_thread(kStack, "context-creation-thread", [&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attributes;
    // A failure here leaves only the job, not the test; seen_stack then stays 0 and the comparison
    // below fails too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &seen_stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), seen_name, sizeof seen_name);
  });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(seen_stack, kStack);
  EXPECT_STREQ(seen_name, "context-creatio");
}

TEST(RunOnThread, ReportsAStackTooSmallAndHandsExceptionsBack) {
  bool ran = false;
  // One byte is below the smallest stack pthreads accept, so the thread can't be started and the
  // job must never run.
  auto refused = run_on_thread(1, "tiny", [&] { ran = true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(ran);

  // An exception leaving a thread's own function would end the whole process, so it has to be
  // carried over and thrown again in the caller.
  EXPECT_THROW((void)run_on_thread(1 << 20, "thrower", [] { throw std::runtime_error("boom"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace tallowby::platform
