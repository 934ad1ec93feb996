// Drives a windowed program from outside, the way a user at the screen would, and
// says what it saw. Used by the Windows window tests under Wine in a virtual display.
//
//   window_probe PROGRAM OUTPUT_FILE [press|close|shrink [READY_FILE]]
//
// Starts PROGRAM with its standard output and error going to OUTPUT_FILE, waits up to
// 60 s for its first visible top-level window ("press": for a dialog, which may follow
// a window that closes) and for READY_FILE to exist, when given; then prints one line
// per visible top-level window of the process ("window CLASS|TITLE|W|H", the client
// area), and for a dialog one line per child ("child CLASS|TEXT"). Then "press" clicks
// the dialog's button; "close" first asks the window to shrink to 200 x 200 and prints
// the client area it kept ("shrunk W|H"), then closes it with the system menu's Close;
// "shrink" does the same but leaves the window for the program to close itself.
// The probe prints "exit N" once the program has ended (or "exit timeout" after 60 s).
// Sizes are in the display's own pixels: the probe is aware of the display's scale.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/webview2/wide.h"

namespace {

// Line breaks inside a text are shown as "\n" so that each report item is one line.
std::string one_line(const std::wstring& text) {
  std::string out;
  for (char c : tallowby::shell::webview2::narrow(text)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

std::wstring text_of(HWND window) {
  // WM_GETTEXT reads another process's window as well as our own.
  const auto length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

struct Search {
  DWORD process;
  std::vector<HWND> found;
};

BOOL CALLBACK collect_top_level(HWND window, LPARAM raw) {
  auto* search = reinterpret_cast<Search*>(raw);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == search->process && ::IsWindowVisible(window)) search->found.push_back(window);
  return TRUE;
}

BOOL CALLBACK collect_child(HWND window, LPARAM raw) {
  reinterpret_cast<std::vector<HWND>*>(raw)->push_back(window);
  return TRUE;
}

std::vector<HWND> visible_windows(DWORD process) {
  Search search{process, {}};
  ::EnumWindows(collect_top_level, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool has_dialog(const std::vector<HWND>& windows) {
  for (HWND window : windows) {
    if (class_of(window) == L"#32770") return true;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_probe PROGRAM OUTPUT_FILE [press|close]\n");
    return 2;
  }
  const std::wstring action = argc > 3 ? argv[3] : L"";
  // Measured as the program sees itself, never through the system's scaling.
  if (!::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    ::SetProcessDPIAware();
  }

  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE output = ::CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return 2;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(argv[1], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    std::printf("start failed %lu\n", ::GetLastError());
    return 2;
  }
  ::CloseHandle(output);

  std::vector<HWND> windows;
  const auto awaited = [&] { return action == L"press" ? has_dialog(windows) : !windows.empty(); };
  for (int waited = 0; waited < 60000 && !awaited(); waited += 100) {
    if (::WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
    windows = visible_windows(process.dwProcessId);
  }
  if (argc > 4) {
    for (int waited = 0; waited < 90000; waited += 100) {
      if (::GetFileAttributesW(argv[4]) != INVALID_FILE_ATTRIBUTES) break;
      ::Sleep(100);
    }
  }
  // A moment more, so a second window that opens just after the first is seen too.
  ::Sleep(1000);
  windows = visible_windows(process.dwProcessId);

  HWND button = nullptr;
  for (HWND window : windows) {
    RECT client{};
    ::GetClientRect(window, &client);
    std::printf("window %s|%s|%ld|%ld\n", one_line(class_of(window)).c_str(),
                one_line(text_of(window)).c_str(), client.right, client.bottom);
    if (class_of(window) != L"#32770") continue;
    std::vector<HWND> children;
    ::EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
      const std::wstring text = text_of(child);
      std::printf("child %s|%s\n", one_line(class_of(child)).c_str(), one_line(text).c_str());
      if (class_of(child) == L"Button" && button == nullptr) button = child;
    }
  }
  std::fflush(stdout);

  if (action == L"press" && button != nullptr) {
    ::SendMessageW(button, BM_CLICK, 0, 0);
  } else if ((action == L"close" || action == L"shrink") && !windows.empty()) {
    ::SetWindowPos(windows.front(), nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    ::GetClientRect(windows.front(), &client);
    std::printf("shrunk %ld|%ld\n", client.right, client.bottom);
    std::fflush(stdout);
    if (action == L"close") ::PostMessageW(windows.front(), WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    std::printf("exit timeout\n");
    ::TerminateProcess(process.hProcess, 1);
  } else {
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    std::printf("exit %lu\n", status);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return 0;
}
