// The Windows platform layer: backslash paths, LOCALAPPDATA read as UTF-16, system
// error texts and the named 8 MiB thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "support/sandbox.h"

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

TEST(ProgramFileName, EndsInExe) {
  EXPECT_EQ(program_file_name("expenses"), "expenses.exe");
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
}

}  // namespace
}  // namespace tallowby::platform
