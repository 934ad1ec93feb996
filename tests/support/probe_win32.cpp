// A stand-in for a tool's program or a browser in the Windows tests. Named after a
// tool, it writes a report to %TALLOWBY_TEST_MARKERS%\<its name>.ran (via a side
// file renamed into place): its argument count, current folder, process id, whole
// command line, the program path as the system started it, and %TALLOWBY_PROBE%;
// with %TALLOWBY_PROBE_HOLD% set it then waits for the event of that name. With
// %TALLOWBY_PROBE_TALK% set it first writes a line to its standard output and one to
// its standard error (the texts of tests/support/system.h).
// Named fake-handler, it appends its one argument to %TALLOWBY_HANDLER_LOG% instead.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/system.h"

namespace fs = std::filesystem;

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return L"<unset>";
  return std::wstring(buffer, length);
}

std::string utf8(const std::wstring& text) {
  const std::u8string bytes = fs::path(text).u8string();
  return std::string(bytes.begin(), bytes.end());
}

// Writes `text` to a standard handle the probe may or may not have.
void say(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t own_path[32768];
  const DWORD own_length = ::GetModuleFileNameW(nullptr, own_path, 32768);
  const fs::path self(std::wstring(own_path, own_length));
  if (self.stem() == L"fake-handler") {
    // Each line goes out in one append, so handlers running at once don't mix lines.
    const std::string line = utf8(argc > 1 ? argv[1] : L"<none>") + "\n";
    HANDLE log = ::CreateFileW(variable(L"TALLOWBY_HANDLER_LOG").c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    ::WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(log);
    return 0;
  }

  if (variable(L"TALLOWBY_PROBE_TALK") != L"<unset>") {
    say(STD_OUTPUT_HANDLE, tallowby::testing::kToolOutput);
    say(STD_ERROR_HANDLE, tallowby::testing::kToolErrors);
  }

  const fs::path marker =
      fs::path(variable(L"TALLOWBY_TEST_MARKERS")) / (self.stem().wstring() + L".ran");
  fs::path part = marker;
  part += L".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << argc - 1 << "\n"
        << utf8(fs::current_path().wstring()) << "\n"
        << ::GetCurrentProcessId() << "\n"
        << utf8(::GetCommandLineW()) << "\n"
        << utf8(argv[0]) << "\n"
        << utf8(variable(L"TALLOWBY_PROBE")) << "\n";
  }
  fs::rename(part, marker);
  // Told to hold, it keeps running until the named event is set (or a minute passes),
  // so a test can look at it while it runs.
  const std::wstring hold = variable(L"TALLOWBY_PROBE_HOLD");
  if (hold != L"<unset>") {
    HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, hold.c_str());
    if (event != nullptr) {
      ::WaitForSingleObject(event, 60000);
      ::CloseHandle(event);
    }
  }
  return 0;
}
