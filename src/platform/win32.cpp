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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/folder_monitor.h"
#include "platform/platform.h"
#include "platform/win32.h"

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

// A system message with its inserts (%1, %2!d!) replaced by `subject` and its escapes
// (%n, %r, %t, %%, %., %!, %0) resolved, one line. FormatMessage leaves inserts alone
// when it has no arguments for them; whether it resolves the escapes then differs
// between systems, so both forms are handled.
std::string fill_message_inserts(std::string_view message, std::string_view subject) {
  std::string out;
  out.reserve(message.size() + subject.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (c != '%' || i + 1 == message.size()) {
      out += c;
      continue;
    }
    const char next = message[i + 1];
    if (next >= '1' && next <= '9') {
      ++i;
      while (i + 1 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9') ++i;
      // A printf-style format for the insert: %1!d!.
      if (i + 1 < message.size() && message[i + 1] == '!') {
        const std::size_t close = message.find('!', i + 2);
        if (close != std::string_view::npos) i = close;
      }
      out += subject;
    } else if (next == '0') {
      break;  // the end of the message, without a line end
    } else if (next == 'n' || next == 'r' || next == 't') {
      ++i;
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      ++i;
      out += next;  // %% %. %! and anything else stand for the character itself
    }
  }
  return out;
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

// Where a folder redirected by the user or a policy is written down: the value the
// known-folder lookup itself reads and expands. nullopt when it is not there.
std::optional<std::wstring> redirected_folder(const wchar_t* name) {
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  const std::optional<std::wstring> value = registry_text(
      HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND);
  if (!value) return std::nullopt;
  const DWORD needed = ::ExpandEnvironmentStringsW(value->c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring expanded(needed, L'\0');
  const DWORD written = ::ExpandEnvironmentStringsW(value->c_str(), expanded.data(), needed);
  if (written == 0 || written > needed) return std::nullopt;
  expanded.resize(written - 1);  // without the NUL
  return expanded;
}

// A folder path as the file calls take it however long it grows below: past
// kRoomForNames short of MAX_PATH, a drive or share path gets the extended-length
// prefix, without which those calls (and SQLite's) refuse paths of MAX_PATH or more.
std::wstring with_room_below(std::wstring folder) {
  // The names the hub puts below a folder (a tool's identifier and database file, the
  // web view's own files) fit in this many characters.
  constexpr std::size_t kRoomForNames = 100;
  if (folder.size() + kRoomForNames < MAX_PATH || folder.starts_with(L"\\\\?\\")) return folder;
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';  // the extended form takes backslashes only
  }
  if (folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\') return L"\\\\?\\" + folder;
  if (folder.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + folder.substr(2);
  return folder;
}

// The known folder's path, or nullopt when the system can't give it (or gives text
// that is not valid UTF-16). `redirect_name` names its redirection value: some shells
// (Wine's among them) can't give a folder of MAX_PATH - 1 characters or more, and
// either fail or cut it there; such a folder is then taken whole from that value.
std::optional<std::string> known_folder(REFKNOWNFOLDERID id, const wchar_t* redirect_name) {
  wchar_t* raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // The buffer must be freed even when the call fails.
  const std::unique_ptr<wchar_t, CoTaskMemFreer> path(raw);
  std::optional<std::wstring> folder;
  if (SUCCEEDED(result) && path != nullptr) folder = path.get();
  if (!folder || folder->size() >= MAX_PATH - 1) {
    auto whole = redirected_folder(redirect_name);
    if (whole && whole->size() >= MAX_PATH - 1 && (!folder || whole->starts_with(*folder))) {
      folder = std::move(whole);
    }
  }
  if (!folder) return std::nullopt;
  return to_utf8(with_room_below(std::move(*folder)));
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

// A process-creation attribute list that names the only handles the new process may
// inherit. The list must outlive CreateProcessW, as must the handles it names.
class AttributeList {
 public:
  AttributeList() = default;
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  // ERROR_SUCCESS, or the system's error code.
  DWORD limit_inheritance_to(const std::vector<HANDLE>& handles) {
    handles_ = handles;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return ::GetLastError();
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return ::GetLastError();
    }
    return ERROR_SUCCESS;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  std::vector<HANDLE> handles_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Folder watching on Windows holds no folder open. Any handle on a folder keeps it from
// being removed while the handle is open (the folder is only marked, and its parent is
// not empty until it goes), and on Windows a folder can't be renamed while something
// inside it is open; ReadDirectoryChangesW needs such a handle on the folder or on one
// above it with its whole subtree. So no folder is watched here: every folder that is
// there is refused, and FileWatch looks at the files periodically instead, which
// opens nothing for longer than a metadata query. The thread only runs FileWatch's
// jobs, asleep in an alertable wait between them.
class Win32FolderMonitor final : public detail::FolderMonitor {
 public:
  static Result<std::unique_ptr<FolderMonitor>> create(Handler handler) {
    auto monitor = std::unique_ptr<Win32FolderMonitor>(new Win32FolderMonitor(std::move(handler)));
    // The C runtime's thread call gives a handle, which queued calls need.
    const uintptr_t raw = ::_beginthreadex(nullptr, 0, &Win32FolderMonitor::run, monitor.get(), 0,
                                           &monitor->thread_id_);
    if (raw == 0) return Failure{errno_text(errno)};
    monitor->thread_.reset(reinterpret_cast<HANDLE>(raw));
    return std::unique_ptr<FolderMonitor>(std::move(monitor));
  }

  ~Win32FolderMonitor() override {
    call([this] { stopping_ = true; });
    ::WaitForSingleObject(thread_.get(), INFINITE);
  }

  void call(const std::function<void()>& job) override {
    if (::GetCurrentThreadId() == thread_id_) {
      job();
      return;
    }
    detail::CrossThreadCall call(job);
    const auto run_call = [](ULONG_PTR data) {
      reinterpret_cast<detail::CrossThreadCall*>(data)->run();
    };
    if (!::QueueUserAPC(run_call, thread_.get(), reinterpret_cast<ULONG_PTR>(&call))) {
      throw std::runtime_error(os_error_text(static_cast<int>(::GetLastError())));
    }
    call.wait();
  }

  Outcome watch(const std::string& folder) override {
    const auto wide = to_call_text(folder);
    if (!wide) return Outcome::absent;
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Outcome::absent;
    }
    return Outcome::refused;
  }

  void unwatch(const std::string&) override {}

 private:
  explicit Win32FolderMonitor(Handler handler) : handler_(std::move(handler)) {}

  static unsigned __stdcall run(void* raw) {
    auto* monitor = static_cast<Win32FolderMonitor*>(raw);
    // Asleep in an alertable wait: only queued calls wake the thread.
    while (!monitor->stopping_) ::SleepEx(INFINITE, TRUE);
    return 0;
  }

  Handler handler_;        // kept for the interface: no folder event ever comes
  bool stopping_ = false;  // only on the monitor's thread
  unsigned thread_id_ = 0;
  OwnedHandle thread_;
};

}  // namespace

std::optional<std::wstring> registry_text(HKEY root, const wchar_t* key, const wchar_t* name,
                                          DWORD types) {
  DWORD bytes = 0;
  if (::RegGetValueW(root, key, name, types, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // One character more than asked for: the value may change between the two calls.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(root, key, name, types, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(::wcsnlen(text.c_str(), text.size()));
  return text;
}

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

// The known folders come as UTF-16 from the system and are always valid text.
Result<std::optional<std::string>> data_home() {
  return known_folder(FOLDERID_RoamingAppData, L"AppData");
}

Result<std::optional<std::string>> cache_home() {
  return known_folder(FOLDERID_LocalAppData, L"Local AppData");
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

std::optional<std::uint64_t> file_size(const std::string& path) {
  const OwnedHandle handle = open_for_metadata(path);
  LARGE_INTEGER size;
  if (handle == nullptr || !::GetFileSizeEx(handle.get(), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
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

FileLook look_at(const std::string& path) {
  FileLook look;
  const OwnedHandle handle = open_for_metadata(path);
  BY_HANDLE_FILE_INFORMATION information;
  if (handle == nullptr || !::GetFileInformationByHandle(handle.get(), &information)) {
    look.kind = path_kind(path);
    return look;
  }
  look.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                  ? PathKind::folder
                  : PathKind::regular_file;
  look.size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  look.written_ns = static_cast<std::int64_t>(
      ((static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
       information.ftLastWriteTime.dwLowDateTime) *
      100);
  look.device = information.dwVolumeSerialNumber;
  look.identity =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  // Read-only, hidden, system and the like. A change of the access list alone is not
  // seen here: finding it would mean reading each file's security descriptor every
  // look.
  look.mode = information.dwFileAttributes;
  return look;
}

std::optional<std::string> resolved_path(const std::string& path) {
  return path;
}

std::string os_error_text(int code, std::string_view subject) {
  wchar_t* raw = nullptr;
  // The message's inserts are left in (no arguments are at hand for them) and filled
  // in below, so a message never shows a raw %1.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalTextFreer> owned(raw);
  std::optional<std::string> message;
  if (length != 0 && owned != nullptr) message = to_utf8(std::wstring_view(owned.get(), length));
  const std::string text = message
                               ? std::string(base::trim_trailing_ascii_space(fill_message_inserts(
                                     *message, subject.empty() ? "the file" : subject)))
                               : std::string("Unknown error");
  return text + " (os error " + std::to_string(code) + ")";
}

Result<void> start_program(const std::string& program, ToolStreams streams) {
  const auto application = to_call_text(program);
  if (!application) return Failure{os_error_text(ERROR_NO_UNICODE_TRANSLATION)};
  // The location is both the program to run (so no search takes place) and, quoted,
  // the whole command line, so the tool gets no arguments and blanks in the path
  // can't split it.
  std::wstring command_line = L"\"" + *application + L"\"";

  // The tool gets the caller's standard handles and nothing else: inheritance is
  // limited to an explicit list of inheritable copies made here, so neither the
  // caller's other inheritable handles (those a parent handed down, those another
  // thread is creating right now) nor its own standard handles' flags are touched.
  // With the caller's streams, a standard handle that is a pipe is NUL for the tool:
  // someone may be waiting for its other end to close (a script reading the output), and
  // a tool holding it would keep them waiting until it exits. With the null device, all
  // three are NUL, whatever the caller has.
  const bool all_null = streams == ToolStreams::null_device;
  const HANDLE standard[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                             ::GetStdHandle(STD_ERROR_HANDLE)};
  OwnedHandle copies[3];
  OwnedHandle null_device;
  std::vector<HANDLE> inherited;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!all_null && !is_usable_handle(standard[i])) continue;
    if (all_null || ::GetFileType(standard[i]) == FILE_TYPE_PIPE) {
      if (null_device == nullptr) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        null_device.reset(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                        OPEN_EXISTING, 0, nullptr));
        if (!is_usable_handle(null_device.get())) {
          return Failure{os_error_text(static_cast<int>(::GetLastError()))};
        }
        inherited.push_back(null_device.get());
      }
      continue;
    }
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), standard[i], ::GetCurrentProcess(), &copy, 0,
                           TRUE, DUPLICATE_SAME_ACCESS)) {
      return Failure{os_error_text(static_cast<int>(::GetLastError()))};
    }
    copies[i].reset(copy);
    inherited.push_back(copy);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  AttributeList attributes;
  if (!inherited.empty()) {
    auto handed = [&](std::size_t i) {
      if (copies[i] != nullptr) return copies[i].get();
      return all_null || is_usable_handle(standard[i]) ? null_device.get() : nullptr;
    };
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handed(0);
    startup.StartupInfo.hStdOutput = handed(1);
    startup.StartupInfo.hStdError = handed(2);
    if (const DWORD error = attributes.limit_inheritance_to(inherited); error != ERROR_SUCCESS) {
      return Failure{os_error_text(static_cast<int>(error))};
    }
    startup.lpAttributeList = attributes.get();
  }

  PROCESS_INFORMATION process{};
  // The caller's environment and current folder, no console or priority flags.
  // Inheritance is on only when there is a list to inherit: a windowed hub normally
  // has no standard handles, and then the tool inherits nothing.
  const BOOL inherit = inherited.empty() ? FALSE : TRUE;
  const DWORD flags =
      CREATE_UNICODE_ENVIRONMENT | (inherited.empty() ? 0 : EXTENDED_STARTUPINFO_PRESENT);
  if (!::CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr, inherit, flags,
                        nullptr, nullptr, &startup.StartupInfo, &process)) {
    return Failure{os_error_text(static_cast<int>(::GetLastError()), program)};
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

// Followed by " (errno N)": these codes are not the system's, so they are kept apart
// from os_error_text's.
std::string errno_text(int code) {
  char buffer[256] = {};
  const std::string message = ::strerror_s(buffer, sizeof buffer, code) == 0 && buffer[0] != '\0'
                                  ? buffer
                                  : "Unknown error";
  return std::string(base::trim_trailing_ascii_space(message)) + " (errno " + std::to_string(code) +
         ")";
}

// A windowed program usually has no standard handles at all; the C runtime then marks
// descriptors 0-2 as not open (-2, or -1 when a handle was given but is invalid; a null
// handle given as one of them, as a parent may, shows as 0). Only
// the runtime's descriptors are filled: the system's standard handles stay as they
// are, so a windowed hub still starts a tool with none of its own (see start_program).
ClosedStreams open_null_on_closed_standard_streams() {
  ClosedStreams closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  FILE* const streams[] = {stdin, stdout, stderr};
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    const intptr_t handle = ::_get_osfhandle(descriptor);
    if (handle != -1 && handle != -2 && handle != 0) continue;
    *flags[descriptor] = true;
    FILE* stream = std::freopen("NUL", descriptor == 0 ? "rb" : "wb", streams[descriptor]);
    if (stream == nullptr) continue;
    if (const int opened = ::_fileno(stream); opened != descriptor) ::_dup2(opened, descriptor);
  }
  return closed;
}

Result<void> close_standard_output() {
  const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const int flush_error = errno;
  if (!flushed) return Failure{errno_text(flush_error)};
  if (::_close(::_fileno(stdout)) != 0) return Failure{errno_text(errno)};
  return {};
}

void use_binary_standard_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

Result<void> run_on_thread(std::size_t stack_bytes, const char* name,
                           const std::function<void()>& job) {
  // The thread call takes the size as `unsigned`; a larger one would silently become
  // another size.
  if (stack_bytes > std::numeric_limits<unsigned>::max()) return Failure{errno_text(EINVAL)};
  ThreadJob task{&job, to_utf16(name != nullptr ? name : "").value_or(L""), nullptr};
  // The size is the stack's reservation, not only its first commit, so the thread
  // gets exactly that much room.
  const uintptr_t raw =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_thread_job, &task,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // The C runtime reports this failure through errno, not the system's last error.
  if (raw == 0) return Failure{errno_text(errno)};
  const OwnedHandle thread(reinterpret_cast<HANDLE>(raw));
  ::WaitForSingleObject(thread.get(), INFINITE);
  if (task.failure) std::rethrow_exception(task.failure);
  return {};
}

namespace detail {

Result<std::unique_ptr<FolderMonitor>> FolderMonitor::start(Handler handler) {
  return Win32FolderMonitor::create(std::move(handler));
}

bool same_entry_name(const std::string& a, const std::string& b) {
  const auto wide_a = to_utf16(a);
  const auto wide_b = to_utf16(b);
  if (!wide_a || !wide_b) return a == b;
  // The file system's own rule: names equal after upper-casing, as NTFS compares them.
  return ::CompareStringOrdinal(wide_a->c_str(), static_cast<int>(wide_a->size()), wide_b->c_str(),
                                static_cast<int>(wide_b->size()), TRUE) == CSTR_EQUAL;
}

// No folder is watched (see Win32FolderMonitor); the files are looked at periodically.
WatchReach watch_reach() {
  return WatchReach{0, 0};
}

bool is_path_separator(char c) {
  return is_separator(c);
}

}  // namespace detail

bool can_watch_folders() {
  return false;
}

OpenCall open_call_that_never_waits() {
  return nullptr;
}

// The C runtime's conversion: it follows TZ when that is set and Windows' own time zone
// otherwise, and with a 64-bit time it names every year through 3000.
std::optional<LocalDate> local_date_at(std::int64_t unix_seconds) {
  const __time64_t at = unix_seconds;
  struct tm local {};
  if (::_localtime64_s(&local, &at) != 0) return std::nullopt;
  return LocalDate{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                   static_cast<unsigned>(local.tm_mday)};
}

}  // namespace tallowby::platform
