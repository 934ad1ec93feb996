#include "suite/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby::suite {
namespace {

using testing::Sandbox;

// A reaped process disappears from /proc; a zombie stays there until its parent
// waits for it, which would be this test process.
bool process_gone(const std::string& pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::filesystem::exists("/proc/" + pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(Launcher, StartsTheToolWithNoArgumentsInTheCallersFolderAndReapsIt) {
  Sandbox sandbox;
  sandbox.install_tool("crm");

  auto started = open_tool("crm", ToolStreams::callers);
  ASSERT_TRUE(started.ok()) << started.error();

  ASSERT_TRUE(testing::wait_for_file(sandbox.marker_path("crm")));
  const auto lines = testing::split_lines(*testing::read_text_file(sandbox.marker_path("crm")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "0");  // no arguments after the program itself
  EXPECT_EQ(lines[1], std::filesystem::current_path().string());
  EXPECT_TRUE(process_gone(lines[2], std::chrono::seconds(20)))
      << "the finished tool " << lines[2] << " was left as a zombie";
}

TEST(Launcher, PassesTheEnvironmentAndTakesPathsLiterally) {
  Sandbox sandbox;
  sandbox.environment().set("TALLOWBY_PROBE", "probe value; $(not run)");
  // An empty PATH shows that the tool's location is used as given, not searched for.
  sandbox.environment().set("PATH", "");
  const std::string marker = sandbox.marker_path("expenses");
  sandbox.install_tool_script("expenses",
                              "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$TALLOWBY_PROBE\" > '" + marker +
                                  ".part'\n/bin/mv '" + marker + ".part' '" + marker + "'\n");

  auto started = open_tool("expenses", ToolStreams::callers);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(testing::wait_for_file(marker));
  EXPECT_EQ(*testing::read_text_file(marker),
            sandbox.program_path("expenses") + "|probe value; $(not run)");
}

// This process's standard streams replaced for as long as it lives: input a socket,
// output a pipe, error the file `errors`, as when the window is started from a script
// that reads its output with errors sent to a log.
class ReplacedStandardStreams {
 public:
  explicit ReplacedStandardStreams(const std::string& errors) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 3; ++i) saved_[i] = ::dup(i);
    int sockets[2];
    int pipe_ends[2];
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 ||
        ::pipe2(pipe_ends, O_CLOEXEC) != 0 || file < 0) {
      throw std::runtime_error("no socket, pipe or file for the standard streams");
    }
    ::dup2(sockets[0], 0);
    ::dup2(pipe_ends[1], 1);
    ::dup2(file, 2);
    for (int fd : {sockets[0], sockets[1], pipe_ends[0], pipe_ends[1], file}) ::close(fd);
  }
  ~ReplacedStandardStreams() {
    for (int i = 0; i < 3; ++i) {
      ::dup2(saved_[i], i);
      ::close(saved_[i]);
    }
  }
  ReplacedStandardStreams(const ReplacedStandardStreams&) = delete;
  ReplacedStandardStreams& operator=(const ReplacedStandardStreams&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
};

// The caller decides what the tool gets: its own streams, a pipe or socket replaced by
// /dev/null so nobody waits for the tool (the window), or /dev/null for all three
// (tallowby-cli, whose output is its answer).
TEST(Launcher, GivesTheToolTheStandardStreamsTheCallerChose) {
  Sandbox sandbox;
  const std::string errors = sandbox.root() + "/errors.log";
  const std::string marker = sandbox.marker_path("crm");
  sandbox.install_tool_script(
      "crm",
      "#!/bin/sh\na=$(readlink /proc/$$/fd/0)\nb=$(readlink /proc/$$/fd/1)\n"
      "c=$(readlink /proc/$$/fd/2)\nprintf '%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$c\" > '" +
          marker + ".part'\nmv '" + marker + ".part' '" + marker + "'\n");
  const struct {
    ToolStreams streams;
    std::vector<std::string> targets;  // of descriptors 0, 1, 2
  } cases[] = {
      {ToolStreams::callers, {"/dev/null", "/dev/null", errors}},
      {ToolStreams::null_device, {"/dev/null", "/dev/null", "/dev/null"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(marker);
    Result<void> started = Failure{"not run"};
    {
      // posix_spawn returns once the tool runs its own program, so the streams it got
      // are settled before this process gets its own back.
      const ReplacedStandardStreams replaced(errors);
      started = open_tool("crm", c.streams);
    }
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(testing::wait_for_file(marker));
    EXPECT_EQ(testing::split_lines(*testing::read_text_file(marker)), c.targets);
  }
}

TEST(Launcher, RefusesWithTheDefinedTexts) {
  Sandbox sandbox;
  sandbox.install_broken_link_as_program("quotes");
  sandbox.install_folder_as_program("inventory");
  testing::write_text_file(sandbox.program_path("invoice"), "#!/bin/sh\ntrue\n");  // not executable
  sandbox.install_tool_script("expenses", "echo no interpreter line\n");
  sandbox.install_tool("crm");

  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"Crm", "unknown tool"},
      {"crm ", "unknown tool"},
      {"", "unknown tool"},
      {"../../bin/sh", "unknown tool"},
      {"quotes", "not_installed"},  // broken link
      {"inventory", "Permission denied (os error 13)"},
      {"invoice", "Permission denied (os error 13)"},
      // A script without "#!" is not handed to a shell.
      {"expenses", "Exec format error (os error 8)"},
  };
  for (const Case& c : cases) {
    auto result = open_tool(c.key, ToolStreams::callers);
    ASSERT_FALSE(result.ok()) << c.key;
    EXPECT_EQ(result.error(), c.text) << c.key;
  }

  std::filesystem::remove(sandbox.program_path("quotes"));
  EXPECT_EQ(open_tool("quotes", ToolStreams::callers).error(), "not_installed");

  // Without any data home no tool has a location, installed or not.
  sandbox.clear_data_home();
  EXPECT_EQ(open_tool("crm", ToolStreams::callers).error(), "unknown tool");
  EXPECT_FALSE(std::filesystem::exists(sandbox.marker_path("crm")));
}

}  // namespace
}  // namespace tallowby::suite
