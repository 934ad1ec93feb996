#include "suite/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/sandbox.h"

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

  auto started = open_tool("crm");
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

  auto started = open_tool("expenses");
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(testing::wait_for_file(marker));
  EXPECT_EQ(*testing::read_text_file(marker),
            sandbox.program_path("expenses") + "|probe value; $(not run)");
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
    auto result = open_tool(c.key);
    ASSERT_FALSE(result.ok()) << c.key;
    EXPECT_EQ(result.error(), c.text) << c.key;
  }

  std::filesystem::remove(sandbox.program_path("quotes"));
  EXPECT_EQ(open_tool("quotes").error(), "not_installed");

  // Without any data home no tool has a location, installed or not.
  sandbox.clear_data_home();
  EXPECT_EQ(open_tool("crm").error(), "unknown tool");
  EXPECT_FALSE(std::filesystem::exists(sandbox.marker_path("crm")));
}

}  // namespace
}  // namespace tallowby::suite
