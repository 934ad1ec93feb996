// Windows implementation of the platform services. Text is UTF-8 everywhere else in
// the program and UTF-16 at every Windows call; the conversion happens only here, and
// text that does not convert cleanly is refused, never passed on half-converted.
#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <objbase.h>
#include <process.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"

namespace tallowby::platform {

namespace {

// UTF-8 to UTF-16. nullopt when `text` is not valid UTF-8.
std::optional<std::wstring> to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), wide.data(), length) != length) {
    return std::nullopt;
  }
  return wide;
}

// UTF-16 to UTF-8. nullopt when `text` is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int length =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), narrow.data(), length, nullptr,
                            nullptr) != length) {
    return std::nullopt;
  }
  return narrow;
}

// A text for a Windows call that takes a C string: a NUL inside would cut it short
// there, so such a text is refused like one that is not valid UTF-8.
std::optional<std::wstring> to_call_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return to_utf16(text);
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct CoTaskMemFreer {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

struct LocalFreer {
  void operator()(wchar_t** list) const { ::LocalFree(list); }
};

struct LocalTextFreer {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};

// The known folder's path, or nullopt when the system can't give it (or gives text
// that is not valid UTF-16).
std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // The buffer must be freed even when the call fails.
  const std::unique_ptr<wchar_t, CoTaskMemFreer> path(raw);
  if (FAILED(result) || path == nullptr) return std::nullopt;
  return to_utf8(path.get());
}

// Opens `path` for its metadata only (no read or write access), following links as
// the file system resolves them; folders need backup semantics to be opened at all.
OwnedHandle open_for_metadata(const std::string& path) {
  const auto wide = to_call_text(path);
  if (!wide) return OwnedHandle();
  HANDLE handle =
      ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OwnedHandle();
  return OwnedHandle(handle);
}

// Length of the part of `path` that no parent can be taken from: a drive ("C:"), a
// share ("\\server\share"), then the separators of its root.
std::size_t root_length(std::string_view path) {
  std::size_t end = 0;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share: two components after the leading pair.
    end = 2;
    for (int component = 0; component < 2; ++component) {
      while (end < path.size() && !is_separator(path[end])) ++end;
      if (component == 0 && end < path.size()) ++end;
    }
  } else if (path.size() >= 2 && path[1] == ':' &&
             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    end = 2;
  }
  while (end < path.size() && is_separator(path[end])) ++end;
  return end;
}

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription exists from Windows 10 1607 on and is missing from older
// mingw-w64 headers, so it is looked up at run time; without it the thread is unnamed.
void name_current_thread(const std::wstring& name) {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set_description = reinterpret_cast<SetThreadDescriptionFunction>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description != nullptr) set_description(::GetCurrentThread(), name.c_str());
}

struct ThreadJob {
  const std::function<void()>* job;
  std::wstring name;
  std::exception_ptr failure;
};

unsigned __stdcall run_thread_job(void* raw) {
  auto* task = static_cast<ThreadJob*>(raw);
  name_current_thread(task->name);
  // An exception must not unwind through the thread's C entry; it is handed back to
  // the waiting caller instead.
  try {
    (*task->job)();
  } catch (...) {
    task->failure = std::current_exception();
  }
  return 0;
}

// COM for the calling thread while a shell execution runs: shell extensions that
// handle an address may be COM objects. Left alone when the thread already has COM.
class ComScope {
 public:
  ComScope()
      : initialized_(SUCCEEDED(
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (initialized_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialized_;
};

bool is_usable_handle(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

std::optional<std::string> environment(const char* name) {
  const auto wide_name = to_call_text(name != nullptr ? name : "");
  if (!wide_name || wide_name->empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  while (true) {
    // An empty value also gives 0; only the error tells it from a missing variable.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return to_utf8(value);
    }
    // Too small: `length` is the size needed, NUL included. The value may grow again
    // before the next call, so this repeats until it fits.
    value.assign(length, L'\0');
  }
}

std::optional<std::string> program_root() {
  return environment("LOCALAPPDATA");
}

std::optional<std::string> app_data_root() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::string> data_home() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::string> cache_home() {
  return known_folder(FOLDERID_LocalAppData);
}

std::string program_file_name(const std::string& base_name) {
  return base_name + ".exe";
}

std::string join_path(const std::string& folder, const std::string& part) {
  if (folder.empty() || is_separator(folder.back())) return folder + part;
  return folder + "\\" + part;
}

std::optional<std::string> parent_folder(const std::string& path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) --end;
  if (end == root) return std::nullopt;  // the root itself, or nothing at all
  std::size_t cut = end;
  while (cut > root && !is_separator(path[cut - 1])) --cut;
  while (cut > root && is_separator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

bool path_exists(const std::string& path) {
  return open_for_metadata(path) != nullptr;
}

bool is_regular_file(const std::string& path) {
  const OwnedHandle handle = open_for_metadata(path);
  if (handle == nullptr) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle.get(), &information)) return false;
  // A disk file that is not a folder; pipes and devices are of another file type.
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         ::GetFileType(handle.get()) == FILE_TYPE_DISK;
}

PathKind path_kind(const std::string& path) {
  if (!to_call_text(path)) return PathKind::unknown;
  const OwnedHandle handle = open_for_metadata(path);
  if (handle == nullptr) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return PathKind::nothing;
      case ERROR_ACCESS_DENIED:
        return PathKind::not_permitted;
      default:
        return PathKind::unknown;
    }
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle.get(), &information)) return PathKind::unknown;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::folder;
  switch (::GetFileType(handle.get())) {
    case FILE_TYPE_DISK:
      return PathKind::regular_file;
    case FILE_TYPE_PIPE:
      return PathKind::pipe;
    default:
      return PathKind::other;
  }
}

std::string os_error_text(int code) {
  wchar_t* raw = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalTextFreer> owned(raw);
  std::optional<std::string> message;
  if (length != 0 && owned != nullptr) message = to_utf8(std::wstring_view(owned.get(), length));
  const std::string text = message ? std::string(base::trim_trailing_ascii_space(*message))
                                   : std::string("Unknown error");
  return text + " (os error " + std::to_string(code) + ")";
}

Result<void> start_program(const std::string& program) {
  const auto application = to_call_text(program);
  if (!application) return Failure{os_error_text(ERROR_NO_UNICODE_TRANSLATION)};
  // The location is both the program to run (so no search takes place) and, quoted,
  // the whole command line, so the tool gets no arguments and blanks in the path
  // can't split it.
  std::wstring command_line = L"\"" + *application + L"\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (is_usable_handle(input) || is_usable_handle(output) || is_usable_handle(error)) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
  }

  PROCESS_INFORMATION process{};
  // Inherited handles (so the standard ones reach the tool), the caller's environment
  // and current folder, no console or priority flags.
  if (!::CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
    return Failure{os_error_text(static_cast<int>(::GetLastError()))};
  }
  // Nothing of the tool is kept: it runs on independently.
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return {};
}

Result<void> open_with_default_handler(const std::string& address) {
  // Security: the shell puts the address into the handler's command line, usually
  // inside double quotes; a quote in the address would end that argument early and
  // let the rest become arguments of their own. A quote is not a valid URL character,
  // and browsers send it as %22 anyway, so it is sent that way here.
  std::string escaped;
  escaped.reserve(address.size());
  for (char c : address) {
    if (c == '"') {
      escaped += "%22";
    } else {
      escaped += c;
    }
  }
  const auto file = to_call_text(escaped);
  if (!file) return Failure{os_error_text(ERROR_NO_UNICODE_TRANSLATION)};

  ComScope com;
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // NOASYNC: the request is handed over before this returns, even when the caller
  // (tallowby-cli) exits right after; it still does not wait for the browser.
  // FLAG_NO_UI: a failure comes back as a text instead of a system dialog.
  execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = nullptr;  // the default verb
  execute.lpFile = file->c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&execute)) {
    return Failure{os_error_text(static_cast<int>(::GetLastError()))};
  }
  return {};
}

std::optional<std::vector<std::string>> command_line_arguments(int, char**) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreer> list(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto argument = to_utf8(list.get()[i]);
    if (!argument) return std::nullopt;
    arguments.push_back(std::move(*argument));
  }
  return arguments;
}

void use_binary_standard_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

Result<void> run_on_thread(std::size_t stack_bytes, const char* name,
                           const std::function<void()>& job) {
  ThreadJob task{&job, to_utf16(name != nullptr ? name : "").value_or(L""), nullptr};
  // The size is the stack's reservation, not only its first commit, so the thread
  // gets exactly that much room.
  const uintptr_t raw =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_thread_job, &task,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (raw == 0) return Failure{os_error_text(static_cast<int>(::GetLastError()))};
  const OwnedHandle thread(reinterpret_cast<HANDLE>(raw));
  ::WaitForSingleObject(thread.get(), INFINITE);
  if (task.failure) std::rethrow_exception(task.failure);
  return {};
}

OpenCall open_call_that_never_waits() {
  return nullptr;
}

}  // namespace tallowby::platform
