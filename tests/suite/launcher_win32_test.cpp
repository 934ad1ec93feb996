// The launcher on Windows: CreateProcessW with the quoted program location as the
// whole command line, the caller's folder and environment, and the system's texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "suite/launcher.h"
#include "suite/registry.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby::suite {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path path_of(const std::string& utf8_text) {
  return fs::path(std::u8string(utf8_text.begin(), utf8_text.end()));
}

// The report the stand-in program writes: argument count, current folder, process id,
// command line, its own path as started, and %TALLOWBY_PROBE%.
std::vector<std::string> started_report(const Sandbox& sandbox, const std::string& key) {
  const std::string path = sandbox.marker_path(key);
  EXPECT_TRUE(testing::wait_for_file(path));
  // Right after the probe renames its report into place, Wine may still refuse to open
  // it for a moment: try again for a while before taking it as missing.
  for (int attempt = 0; attempt < 250; ++attempt) {
    const auto text = testing::read_text_file(path);
    if (text && !text->empty()) return testing::split_lines(*text);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(Launcher, StartsTheToolQuotedWithNoArgumentsInTheCallersFolder) {
  Sandbox sandbox;
  // Blanks and letters outside ASCII in the program's path: the quoting must hold and
  // the path must reach the system as UTF-16.
  const std::string local = sandbox.data_home() + "\\Zoë Ærø Local";
  sandbox.environment().set("LOCALAPPDATA", local);
  sandbox.environment().set("TALLOWBY_PROBE", "probe value \"quoted\" & more");
  const std::string program = *tool_program_path("crm");
  ASSERT_EQ(program, local + "\\Tallowby CRM\\crm.exe");
  testing::install_reporting_program(program, sandbox.marker_path("crm"));

  auto started = open_tool("crm", ToolStreams::callers);
  ASSERT_TRUE(started.ok()) << started.error();
  const auto lines = started_report(sandbox, "crm");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "0");  // no arguments after the program itself
  EXPECT_EQ(lines[1], utf8(fs::current_path()));
  EXPECT_EQ(lines[3], "\"" + program + "\"");
  EXPECT_EQ(lines[4], program);
  EXPECT_EQ(lines[5], "probe value \"quoted\" & more");
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// This process's standard output and error handles replaced for as long as it lives
// (the C runtime's own, which the test's messages use, stay as they are).
class ReplacedStandardHandles {
 public:
  ReplacedStandardHandles(HANDLE output, HANDLE error)
      : output_(::GetStdHandle(STD_OUTPUT_HANDLE)), error_(::GetStdHandle(STD_ERROR_HANDLE)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, output);
    ::SetStdHandle(STD_ERROR_HANDLE, error);
  }
  ~ReplacedStandardHandles() {
    ::SetStdHandle(STD_OUTPUT_HANDLE, output_);
    ::SetStdHandle(STD_ERROR_HANDLE, error_);
  }
  ReplacedStandardHandles(const ReplacedStandardHandles&) = delete;
  ReplacedStandardHandles& operator=(const ReplacedStandardHandles&) = delete;

 private:
  HANDLE output_;
  HANDLE error_;
};

// The caller decides what the tool gets: its own handles, a pipe replaced by NUL so
// nobody waits for the tool (the window), or NUL for all three (tallowby-cli, whose
// output is its answer). Output is a file here, error a pipe; the tool writes a line
// to each.
TEST(Launcher, GivesTheToolTheStandardStreamsTheCallerChose) {
  Sandbox sandbox;
  sandbox.environment().set("TALLOWBY_PROBE_TALK", "1");
  testing::install_reporting_program(sandbox.program_path("crm"), sandbox.marker_path("crm"));
  const std::string output_path = sandbox.root() + "\\output.log";
  const struct {
    ToolStreams streams;
    std::string output;  // what reached the file
    std::string error;   // what came through the pipe
  } cases[] = {
      {ToolStreams::callers, testing::kToolOutput, ""},
      {ToolStreams::null_device, "", ""},
  };
  for (const auto& c : cases) {
    fs::remove(path_of(sandbox.marker_path("crm")));
    OwnedHandle output(::CreateFileW(path_of(output_path).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(output.get(), INVALID_HANDLE_VALUE);
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    const OwnedHandle error_read(read_end);
    OwnedHandle error_write(write_end);
    Result<void> started = Failure{"not run"};
    {
      const ReplacedStandardHandles replaced(output.get(), error_write.get());
      started = open_tool("crm", c.streams);
    }
    error_write.reset();
    output.reset();
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(started_report(sandbox, "crm").size(), 6u);
    // The pipe ends once no process holds its write end, the tool included.
    std::string through_pipe;
    char buffer[256];
    DWORD n = 0;
    while (::ReadFile(error_read.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
      through_pipe.append(buffer, n);
    }
    EXPECT_EQ(testing::read_text_file(output_path), c.output);
    EXPECT_EQ(through_pipe, c.error);
  }
}

TEST(Launcher, RefusesWithTheDefinedTexts) {
  Sandbox sandbox;
  sandbox.install_folder_as_program("inventory");  // a folder named inventory.exe
  testing::write_text_file(sandbox.program_path("crm"), "plain text");  // a text file named crm.exe
  sandbox.install_tool("expenses");

  struct Case {
    const char* key;
    std::string text;
  };
  const Case cases[] = {
      {"Crm", "unknown tool"},
      {"crm ", "unknown tool"},
      {"", "unknown tool"},
      {"..\\..\\Windows\\System32\\cmd", "unknown tool"},
      {"quotes", "not_installed"},
      // The system's message names the program where it has a place for a name.
      {"crm", platform::os_error_text(ERROR_BAD_EXE_FORMAT, sandbox.program_path("crm"))},
  };
  for (const Case& c : cases) {
    auto result = open_tool(c.key, ToolStreams::callers);
    ASSERT_FALSE(result.ok()) << c.key;
    EXPECT_EQ(result.error(), c.text) << c.key;
  }

  const auto folder = open_tool("inventory", ToolStreams::callers);
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(testing::is_folder_start_error(folder.error())) << folder.error();

  // Without LOCALAPPDATA, or with one that is not valid UTF-16, no tool has a
  // location, installed or not.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\\xdc00"));
  EXPECT_EQ(open_tool("expenses", ToolStreams::callers).error(), "unknown tool");
  sandbox.environment().unset("LOCALAPPDATA");
  EXPECT_EQ(open_tool("expenses", ToolStreams::callers).error(), "unknown tool");
  EXPECT_FALSE(fs::exists(sandbox.marker_path("expenses")));
}

}  // namespace
}  // namespace tallowby::suite
