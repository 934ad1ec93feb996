// The Windows platform layer: backslash paths, LOCALAPPDATA read as UTF-16, system
// error texts, what a started program inherits and the named 8 MiB thread.
#include <windows.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include "commands/commands.h"
#include "platform/platform.h"
#include "support/fixture_db.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby::platform {
namespace {

using testing::ScopedEnvironment;

TEST(JoinPath, AddsOneBackslashOnlyWhenNeeded) {
  struct Case {
    const char* folder;
    const char* part;
    const char* joined;
  };
  const Case cases[] = {
      {"C:\\Users\\ann\\AppData\\Local", "Tallowby CRM",
       "C:\\Users\\ann\\AppData\\Local\\Tallowby CRM"},
      {"C:\\Users\\ann\\AppData\\Local\\", "Tallowby CRM",
       "C:\\Users\\ann\\AppData\\Local\\Tallowby CRM"},
      {"C:/Users/ann/", "crm.exe", "C:/Users/ann/crm.exe"},
      {"", "Tallowby CRM", "Tallowby CRM"},
      {"C:", "crm.exe", "C:\\crm.exe"},
      // Parts are used as given: nothing is normalised.
      {"C:\\a\\\\", ".\\b", "C:\\a\\\\.\\b"},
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
      {"C:\\Users\\ann\\AppData\\Roaming\\com.tallowby.dashboard",
       "C:\\Users\\ann\\AppData\\Roaming"},
      {"C:\\Users\\ann\\", "C:\\Users"},
      {"C:/Users/ann/com.tallowby.dashboard", "C:/Users/ann"},
      {"C:\\com.tallowby.dashboard", "C:\\"},
      {"\\\\server\\share\\com.tallowby.dashboard", "\\\\server\\share\\"},
      {"com.tallowby.dashboard", ""},
      {"a\\\\b", "a"},
      {"C:\\", std::nullopt},
      {"C:", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"\\", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
  }
}

// LOCALAPPDATA is read as UTF-16 on every call: unset or not valid Unicode gives no
// root, empty gives a relative one.
TEST(ProgramRoot, IsLocalAppDataReadAfresh) {
  ScopedEnvironment env;
  env.unset("LOCALAPPDATA");
  EXPECT_EQ(program_root(), std::nullopt);
  env.set("LOCALAPPDATA", "");
  EXPECT_EQ(program_root(), "");
  env.set("LOCALAPPDATA", "C:\\Users\\Zoë\\AppData\\Local\\");
  EXPECT_EQ(program_root(), "C:\\Users\\Zoë\\AppData\\Local\\");
  EXPECT_EQ(environment("LOCALAPPDATA"), "C:\\Users\\Zoë\\AppData\\Local\\");

  const wchar_t* unpaired[] = {L"C:\\Users\\\xd800x", L"C:\\Users\\x\xdc00", L"\xdfff"};
  for (const wchar_t* value : unpaired) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", value));
    EXPECT_EQ(program_root(), std::nullopt);
    EXPECT_EQ(environment("LOCALAPPDATA"), std::nullopt);
  }
  // A surrogate pair is valid UTF-16.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\\xd83d\xde00"));
  EXPECT_EQ(program_root(), "C:\\\xf0\x9f\x98\x80");
}

// Wine's messages are not Windows's, so only the form is checked: a message with no
// white space at its end, then " (os error N)".
TEST(OsErrorText, IsTheSystemMessageAndCode) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT,
                   ERROR_NO_UNICODE_TRANSLATION}) {
    const std::string text = os_error_text(code);
    const std::string tail = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    const std::string message = text.substr(0, text.size() - tail.size());
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(message.back()))) << text;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
  }
  EXPECT_NE(os_error_text(ERROR_FILE_NOT_FOUND), os_error_text(ERROR_ACCESS_DENIED));

  // A message with a place for a name ("Bad EXE format for %1.") gets the subject
  // there, or a plain word: never a raw insert.
  const std::regex raw_insert("%[0-9]");
  for (int code : {ERROR_BAD_EXE_FORMAT, ERROR_MR_MID_NOT_FOUND, ERROR_EXE_MACHINE_TYPE_MISMATCH}) {
    EXPECT_FALSE(std::regex_search(os_error_text(code), raw_insert)) << os_error_text(code);
  }
  const std::string about = os_error_text(ERROR_BAD_EXE_FORMAT, "C:\\Tallowby CRM\\crm.exe");
  EXPECT_NE(about.find("C:\\Tallowby CRM\\crm.exe"), std::string::npos) << about;
  EXPECT_FALSE(std::regex_search(about, raw_insert)) << about;
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// An anonymous pipe whose write end a started program inherits.
struct Pipe {
  OwnedHandle read;
  OwnedHandle write;
  Pipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!::CreatePipe(&r, &w, &inheritable, 0)) throw std::runtime_error("no pipe");
    read.reset(r);
    write.reset(w);
    ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  }
};

// Reads `pipe` to its end on a thread of its own: the end comes only once every
// process holding the write end has closed it.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe)
      : done_(std::async(std::launch::async, [pipe] {
          std::string text;
          char buffer[256];
          DWORD n = 0;
          while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
            text.append(buffer, n);
          return text;
        })) {}
  // True when the end came within `limit`, a safety bound far above the expected
  // time, so a fault fails instead of hanging.
  bool ended_within(std::chrono::seconds limit) {
    return done_.wait_for(limit) == std::future_status::ready;
  }
  std::string text() { return done_.get(); }

 private:
  std::future<std::string> done_;
};

// `tallowby-cli.exe call open_tool {"tool":"crm"} | cat`, with one more inheritable
// handle (a second pipe's write end) that the CLI got from its parent. The tool holds
// on until the test lets it go, so everything is seen while it runs: the CLI's output
// ends while the tool runs (its standard output is NUL for the tool, not the pipe),
// and the tool holds no other handle of the CLI's, so the second pipe ends too.
TEST(StartProgram, TheToolHoldsNoneOfTheCallersHandlesAndNoPipe) {
  testing::Sandbox sandbox;
  const std::string hold = "tallowby-hold-" + std::to_string(::GetCurrentProcessId());
  const OwnedHandle release(
      ::CreateEventW(nullptr, TRUE, FALSE, std::wstring(hold.begin(), hold.end()).c_str()));
  ASSERT_NE(release, nullptr);
  // The tool is let go however the test ends.
  struct Release {
    HANDLE event;
    ~Release() { ::SetEvent(event); }
  } let_go{release.get()};
  sandbox.environment().set("TALLOWBY_PROBE_HOLD", hold);
  testing::install_reporting_program(sandbox.program_path("crm"), sandbox.marker_path("crm"));

  Pipe output;
  Pipe leaked;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const OwnedHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.write.get();
  startup.hStdError = output.write.get();
  const std::string cli_narrow = TALLOWBY_CLI_PATH;
  const std::wstring cli(cli_narrow.begin(), cli_narrow.end());
  std::wstring command_line = L"\"" + cli + L"\" call open_tool \"{\\\"tool\\\":\\\"crm\\\"}\"";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(cli.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process));
  const OwnedHandle cli_process(process.hProcess);
  const OwnedHandle cli_thread(process.hThread);
  output.write.reset();
  leaked.write.reset();
  PipeReader printed(output.read.get());
  PipeReader leaked_end(leaked.read.get());

  const bool output_ended = printed.ended_within(std::chrono::seconds(30));
  const bool leaked_ended = leaked_end.ended_within(std::chrono::seconds(5));
  ASSERT_TRUE(testing::wait_for_file(sandbox.marker_path("crm"))) << "the tool did not start";
  const auto report =
      testing::split_lines(testing::read_text_file(sandbox.marker_path("crm")).value_or(""));
  ASSERT_GE(report.size(), 3u);
  const OwnedHandle tool(::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(report[2])));
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(::WaitForSingleObject(tool.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the tool was not running any more";
  EXPECT_TRUE(output_ended) << "the started tool kept the CLI's output pipe open";
  EXPECT_TRUE(leaked_ended) << "the started tool holds a handle the CLI inherited";

  ::SetEvent(release.get());
  EXPECT_EQ(printed.text(), "null\n");
  DWORD status = 1;
  ::WaitForSingleObject(cli_process.get(), 30000);
  ::GetExitCodeProcess(cli_process.get(), &status);
  EXPECT_EQ(status, 0u);
}

// A roaming folder of MAX_PATH characters or more is taken whole (Wine's known-folder
// lookup cuts it) and in the extended-length form, so the hub reads a tool's database
// there as it would anywhere else.
TEST(AppDataRoot, TakesALongRoamingFolderWholeAndReadsThere) {
  testing::Sandbox sandbox;
  std::string roaming = sandbox.root();
  while (roaming.size() < 300) roaming = join_path(roaming, std::string(50, 'e'));
  const std::string invoices = join_path(join_path(roaming, "com.tallowby.invoice"), "invoices.db");
  std::filesystem::create_directories(
      std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(roaming.c_str()))) /
      "com.tallowby.invoice");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(invoices.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    const std::string sql = testing::tool_schema("invoice") +
                            "INSERT INTO business VALUES (1, 'Long Road Ltd', 'EUR');";
    ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sandbox.environment().set("TALLOWBY_TEST_ROAMING", roaming);

  EXPECT_EQ(data_home().value(), "\\\\?\\" + roaming);
  const auto reply = commands::handle_command("get_summary", nlohmann::json());
  ASSERT_EQ(reply.kind, commands::CommandReply::Kind::resolved) << reply.text;
  EXPECT_NE(reply.json.find("\"business_name\":\"Long Road Ltd\",\"currency\":\"EUR\""),
            std::string::npos)
      << reply.json;
}

TEST(RunOnThread, RunsTheJobWithTheRequestedStackAndName) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  std::wstring seen_name;
  DWORD caller = ::GetCurrentThreadId();
  bool other_thread = false;
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  auto result = run_on_thread(kStack, "context-creation-thread", [&] {
    other_thread = ::GetCurrentThreadId() != caller;
    ::GetCurrentThreadStackLimits(&low, &high);
    PWSTR description = nullptr;
    if (get_description != nullptr &&
        SUCCEEDED(get_description(::GetCurrentThread(), &description))) {
      seen_name = description;
      ::LocalFree(description);
    }
  });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(high - low, kStack);
  ASSERT_NE(get_description, nullptr);
  EXPECT_EQ(seen_name, L"context-creation-thread");

  EXPECT_THROW((void)run_on_thread(1 << 20, "thrower", [] { throw std::runtime_error("boom"); }),
               std::runtime_error);

  // A size the thread call can't take is refused, not cut down to another size, and
  // the text is the C runtime's, not a system message for an unrelated code.
  bool ran = false;
  auto refused = run_on_thread(std::size_t{1} << 40, "huge", [&] { ran = true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid argument (errno 22)");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tallowby::platform
