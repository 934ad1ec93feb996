#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "support/sandbox.h"

extern char** environ;

namespace tallowby::platform {
namespace {

using testing::Sandbox;
using testing::ScopedEnvironment;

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

// A home as the tests write it: the folder, "<none>", or "failure: " and its text.
std::string described(const Result<std::optional<std::string>>& home) {
  if (!home.ok()) return "failure: " + home.error();
  return home.value().value_or("<none>");
}

TEST(UserFolders, PreferAbsoluteXdgThenHomeThenNone) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string data;
    std::string cache;
  };
  const Case cases[] = {
      {"/x/data", "/home/ann", "/x/data", "/x/data"},
      {std::nullopt, "/home/ann", "/home/ann/.local/share", "/home/ann/.cache"},
      {std::nullopt, "/home/ann/", "/home/ann/.local/share", "/home/ann/.cache"},
      // A relative or empty XDG value is ignored, as the XDG rules say.
      {"x/data", "/home/ann", "/home/ann/.local/share", "/home/ann/.cache"},
      {"", "/home/ann", "/home/ann/.local/share", "/home/ann/.cache"},
      {std::nullopt, "", "<none>", "<none>"},
      {std::nullopt, std::nullopt, "<none>", "<none>"},
      {"relative", std::nullopt, "<none>", "<none>"},
      // A value that is not valid UTF-8 is said, naming its variable, not replaced by
      // another folder; HOME only where it is used.
      {"/x/\xff", "/home/ann", "failure: XDG_DATA_HOME is not valid UTF-8",
       "failure: XDG_CACHE_HOME is not valid UTF-8"},
      {std::nullopt, "/home/\xff", "failure: HOME is not valid UTF-8",
       "failure: HOME is not valid UTF-8"},
      {"/x/data", "/home/\xff", "/x/data", "/x/data"},
      {"x/\xff", "/home/ann", "/home/ann/.local/share", "/home/ann/.cache"},
      // A relative HOME would name a folder below the current one: not set either.
      {std::nullopt, "relhome", "<none>", "<none>"},
      {std::nullopt, "./home/ann", "<none>", "<none>"},
      {std::nullopt, "rel\xff", "<none>", "<none>"},
      {"relative", "relhome", "<none>", "<none>"},
      {"/x/data", "relhome", "/x/data", "/x/data"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment env;
    auto apply = [&env](const char* name, const std::optional<std::string>& value) {
      value ? env.set(name, *value) : env.unset(name);
    };
    apply("XDG_DATA_HOME", c.xdg);
    apply("XDG_CACHE_HOME", c.xdg);
    apply("HOME", c.home);
    EXPECT_EQ(described(data_home()), c.data)
        << c.xdg.value_or("<unset>") << " " << c.home.value_or("<unset>");
    EXPECT_EQ(described(cache_home()), c.cache)
        << c.xdg.value_or("<unset>") << " " << c.home.value_or("<unset>");
  }
}

// Where a descriptor of process `pid` leads ("/dev/null", a path, "pipe:[…]").
std::map<int, std::string> descriptors_of(const std::string& pid) {
  std::map<int, std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    targets[std::stoi(entry.path().filename().string())] = error ? "?" : target.string();
  }
  return targets;
}

// Fields 5 and 6 of /proc/<pid>/stat: process group and session.
std::pair<std::string, std::string> group_and_session_of(const std::string& pid) {
  const std::string stat = testing::read_text_file("/proc/" + pid + "/stat").value_or("");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after "pid (name) "
  std::string state, parent, group, session;
  fields >> state >> parent >> group >> session;
  return {group, session};
}

// A field of /proc/<pid>/status ("SigIgn", "SigBlk"), as written there.
std::string status_field(const std::string& pid, const std::string& name) {
  std::istringstream lines(testing::read_text_file("/proc/" + pid + "/status").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  return "<missing>";
}

// Started the way a user does from a terminal: `tallowby-cli call open_tool … | cat`,
// here with standard input a socket, standard output a pipe, standard error a file,
// one more descriptor the CLI inherited without close-on-exec, and SIGINT and SIGQUIT
// ignored and SIGTERM blocked, as a shell leaves a program started with `&`. The tool
// waits on a latch (a FIFO) until the test lets it go, so everything is seen while it
// runs.
TEST(StartProgram, TheToolHoldsNothingOfTheCallersAndRunsInItsOwnSession) {
  Sandbox sandbox;
  const std::string latch = sandbox.root() + "/latch";
  ASSERT_EQ(::mkfifo(latch.c_str(), 0600), 0);
  const std::string marker = sandbox.marker_path("crm");
  const std::string program = sandbox.install_tool_script(
      "crm", "#!/bin/sh\necho $$ > '" + marker + ".part'\nmv '" + marker + ".part' '" + marker +
                 "'\necho > '" + marker + ".ready'\nread line < '" + latch + "'\n");
  // Lets the tool go however the test ends: opening a FIFO for reading and writing
  // never blocks, and closing it gives the waiting reader its end of file.
  struct Release {
    std::string latch;
    ~Release() { ::close(::open(latch.c_str(), O_RDWR | O_NONBLOCK)); }
  } release{latch};

  const std::string leak_path = sandbox.root() + "/leak-me";
  testing::write_text_file(leak_path, "x");
  const int leaked = ::open(leak_path.c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 0);
  int output[2];
  int input[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input), 0);
  const std::string errors = sandbox.root() + "/cli.err";

  // Ignored dispositions survive exec, so the CLI gets them from this process for
  // the moment of its start; the mask is set for it alone.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {};
  struct sigaction old_quit {};
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[1], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string cli = TALLOWBY_CLI_PATH;
  std::string call = "call";
  std::string name = "open_tool";
  std::string args = R"({"tool":"crm"})";
  char* argv[] = {cli.data(), call.data(), name.data(), args.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, cli.c_str(), &actions, &attributes, argv, environ);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(leaked);
  ::close(output[1]);
  ::close(input[1]);
  ASSERT_EQ(spawned, 0);

  // The CLI's output ends (every write end closed) while the tool still waits on the
  // latch. A tool that held the pipe would keep this read waiting; the limit is only a
  // safety net so such a fault fails instead of hanging.
  std::string printed;
  bool ended = false;
  for (;;) {
    pollfd readable{output[0], POLLIN, 0};
    if (::poll(&readable, 1, 20000) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(ended) << "the started tool kept the caller's pipe open";
  EXPECT_EQ(printed, "null\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(testing::wait_for_file(marker));
  std::string tool = *testing::read_text_file(marker);
  tool.erase(tool.find_last_not_of('\n') + 1);
  // The shell blocks every signal while it starts mv, so its mask is read only once it
  // has come back from that, which the builtin echo's ".ready" (no new process) tells.
  ASSERT_TRUE(testing::wait_for_file(marker + ".ready"));

  for (const auto& [descriptor, target] : descriptors_of(tool)) {
    switch (descriptor) {
      case 0:  // a socket
      case 1:  // a pipe
      case 2:  // a file: the CLI gives the tool the null device for all three
        EXPECT_EQ(target, "/dev/null") << descriptor;
        break;
      default:
        // Only the shell's own open script (close-on-exec) may be there.
        EXPECT_EQ(target, program) << "descriptor " << descriptor << " was handed down";
    }
  }
  // Every signal a program can use: glibc keeps the two between the classic ones and
  // SIGRTMIN for itself, and its posix_spawn leaves them ignored.
  std::uint64_t usable = 0;
  for (int signal = 1; signal <= 64; ++signal) {
    if (signal < 32 || signal >= SIGRTMIN) usable |= std::uint64_t{1} << (signal - 1);
  }
  EXPECT_EQ(std::stoull(status_field(tool, "SigIgn"), nullptr, 16) & usable, 0u)
      << "ignored signals were handed down";
  EXPECT_EQ(std::stoull(status_field(tool, "SigBlk"), nullptr, 16), 0u)
      << "the signal mask was handed down";
  const auto [group, session] = group_and_session_of(tool);
  EXPECT_EQ(session, tool);
  EXPECT_EQ(group, tool);
  EXPECT_NE(session, std::to_string(::getsid(0)));
  ::close(input[0]);
}

TEST(Environment, IsReadAfreshEachCall) {
  ScopedEnvironment env;
  env.unset("TALLOWBY_TEST_VALUE");
  EXPECT_EQ(environment("TALLOWBY_TEST_VALUE"), std::nullopt);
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
  EXPECT_FALSE(path_exists(sandbox.root() + "/broken-link"));
  EXPECT_FALSE(path_exists(sandbox.root() + "/missing"));
  EXPECT_FALSE(path_exists(file + "/below-a-file"));
}

TEST(ResolvedPath, FollowsEveryLinkAndKeepsWhatIsNotThereYet) {
  Sandbox sandbox;
  namespace fs = std::filesystem;
  const std::string root = fs::canonical(sandbox.root()).string();
  fs::create_directories(root + "/drive/books");
  testing::write_text_file(root + "/drive/books/kept.db", "x");
  fs::create_symlink(root + "/drive/books", root + "/folder-link");
  fs::create_symlink("books/kept.db", root + "/drive/relative-link");
  fs::create_symlink(root + "/drive/gone.db", root + "/broken-link");
  fs::create_symlink(root + "/loop-b", root + "/loop-a");
  fs::create_symlink(root + "/loop-a", root + "/loop-b");
  const struct {
    std::string path;
    std::optional<std::string> resolved;
  } cases[] = {
      {root + "/drive/books/kept.db", root + "/drive/books/kept.db"},
      {root + "/folder-link/kept.db", root + "/drive/books/kept.db"},
      {root + "/folder-link/new/later.db", root + "/drive/books/new/later.db"},
      {root + "/drive/relative-link", root + "/drive/books/kept.db"},
      {root + "/broken-link", root + "/drive/gone.db"},
      {root + "/drive/../folder-link//kept.db", root + "/drive/books/kept.db"},
      {root + "/loop-a/kept.db", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved_path(c.path), c.resolved) << c.path;
}

TEST(OsErrorText, IsTheSystemMessageAndCode) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ENOEXEC), "Exec format error (os error 8)");
}

TEST(RunOnThread, RunsTheJobWithTheRequestedStackAndName) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t seen_stack = 0;
  char seen_name[16] = {};
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto result = run_on_thread(kStack, "context-creation-thread", [&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attributes;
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
  auto refused = run_on_thread(1, "tiny", [&] { ran = true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(ran);

  EXPECT_THROW((void)run_on_thread(1 << 20, "thrower", [] { throw std::runtime_error("boom"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace tallowby::platform
