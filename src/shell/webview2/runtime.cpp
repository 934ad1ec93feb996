/*
 * Picks a WebView2 Runtime from registry, environment and disk facts, and turns start failures
 * into waits and messages. find_runtime() fills a Machine with Win32 readers and passes it to
 * choose_runtime(), which reaches the system through that struct alone, so a table can stand in
 * for it. A folder becomes a Runtime once its version parses, is new enough and its engine library
 * exists; a failed check yields nullopt and, for installed channels, the search moves on. Text is
 * UTF-8 inside and is converted with wide() and narrow() at each Win32 call. No state is kept
 * between calls.
 */
#include "shell/webview2/runtime.h"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "base/text.h"
#include "platform/win32.h"
#include "shell/webview2/wide.h"

namespace tallowby::shell::webview2 {
namespace {

// Both keys end in a backslash because the channel's client id is appended to them directly.
constexpr std::string_view kClientStateKey = "Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr std::string_view kClientsKey = "Software\\Microsoft\\EdgeUpdate\\Clients\\";

bool ends_with_separator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// An empty folder gives the bare name, and a separator already at the end is not doubled: "C:\"
// and "Microsoft" give "C:\Microsoft".
std::string join(std::string folder, std::string_view name) {
  if (!folder.empty() && !ends_with_separator(folder)) folder += '\\';
  folder += name;
  return folder;
}

// The last part of a folder path, without a trailing separator.
std::string_view last_part(std::string_view path) {
  while (ends_with_separator(path)) path.remove_suffix(1);
  // With trailing separators gone, "C:\App\120.0.2210.91\" gives "120.0.2210.91"; a text without
  // separators is returned whole.
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// A path the loader takes as it is: with a drive ("C:\") or a share ("\\server").
bool is_absolute(std::string_view path) {
  // The length check comes first because indexes 1 and 2 are read after it. "C:runtime" has no
  // separator after the colon, so it does not count as absolute.
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || path.starts_with("\\\\");
}

// The runtime in `folder`, whose last part is its version, when it is one the hub can
// use and its engine library is on disk.
std::optional<Runtime> installed_in(const Machine& machine, const std::string& folder,
                                    const Channel& channel) {
  const std::string version(last_part(folder));
  const std::optional<Version> parsed = parse_version(version);
  // The version is judged from the folder name before the disk is touched, so a folder not named
  // like a version is refused even if it holds an engine library.
  if (!parsed || !is_supported(*parsed)) return std::nullopt;
  std::string library = engine_library(folder, machine.architecture);
  if (!machine.is_file(library)) return std::nullopt;
  return Runtime{version, folder, std::move(library), RuntimeKind::evergreen,
                 std::string(channel.name)};
}

std::optional<Runtime> installed(const Machine& machine, const Channel& channel, Scope scope) {
  // The folder the updater recorded.
  if (const std::optional<std::string> folder = machine.registry(
          scope, std::string(kClientStateKey) + std::string(channel.client_id), "EBWebView");
      folder && !folder->empty()) {
    // A recorded folder that fails the checks does not end the search here; control falls through
    // to the "pv" value below.
    if (auto runtime = installed_in(machine, *folder, channel)) return runtime;
  }
  // Else the version it recorded, in the installer's layout.
  const std::optional<std::string> pv =
      machine.registry(scope, std::string(kClientsKey) + std::string(channel.client_id), "pv");
  if (!pv || pv->empty()) return std::nullopt;
  const std::string& root = scope == Scope::machine ? machine.machine_root : machine.user_root;
  // Without this check an empty root would make join() build a relative path, starting at
  // "Microsoft", that depends on the current directory.
  if (root.empty()) return std::nullopt;
  // For stable per machine this gives, for example, C:\Program Files
  // (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91. The version has to come last, since
  // installed_in() reads it back from the folder's last part.
  const std::string folder =
      join(join(join(join(root, "Microsoft"), channel.folder), "Application"), *pv);
  return installed_in(machine, folder, channel);
}

std::optional<Runtime> fixed_version(const Machine& machine, const std::string& named) {
  // The documented loader refuses a browser's own folder as a fixed-version runtime.
  std::string folded = named;
  std::ranges::transform(folded, folded.begin(), base::ascii_lower);
  if (folded.find("\\edge\\application\\") != std::string::npos) return std::nullopt;
  // A relative name is taken from the program's own folder, not from the current directory, which
  // depends on how the program was started.
  const std::string folder = is_absolute(named) ? named : join(machine.program_folder, named);
  std::string library = engine_library(folder, machine.architecture);
  if (!machine.is_file(library)) return std::nullopt;
  // A fixed-version folder may have any name, so the version comes from the library itself, unlike
  // in installed_in().
  const std::optional<std::string> version = machine.library_version(library);
  if (!version) return std::nullopt;
  const std::optional<Version> parsed = parse_version(*version);
  if (!parsed || !is_supported(*parsed)) return std::nullopt;
  return Runtime{*version, folder, std::move(library), RuntimeKind::fixed_version, "fixed"};
}

// ---- This machine --------------------------------------------------------------------

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT status = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The shell requires the buffer to be freed whether or not the call succeeded, so ownership is
  // taken before the status is looked at.
  const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(raw, &::CoTaskMemFree);
  if (FAILED(status) || raw == nullptr) return std::nullopt;
  return narrow(raw);
}

bool is_file(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> environment_text(const std::string& name) {
  const std::wstring wide_name = wide(name);
  // With no buffer the call returns the size including the terminating null; on success the second
  // call returns the length without it.
  const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  // A result of `needed` or more means the value grew between the two calls. A variable set to an
  // empty text writes 0 characters and so reads as not set.
  if (written == 0 || written >= needed) return std::nullopt;
  value.resize(written);
  return narrow(value);
}

// The fixed file version of a library's version block, as a version text.
std::optional<std::string> library_version(const std::string& library) {
  const std::wstring path = wide(library);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // `info` points into `block`, so it must not be used after that buffer is gone.
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  // Each 32-bit field packs two parts, the high word first: 0x00780000 and 0x08A2005B give
  // "120.0.2210.91".
  return std::to_string(HIWORD(info->dwProductVersionMS)) + "." +
         std::to_string(LOWORD(info->dwProductVersionMS)) + "." +
         std::to_string(HIWORD(info->dwProductVersionLS)) + "." +
         std::to_string(LOWORD(info->dwProductVersionLS));
}

std::string program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A truncated path returns the full buffer size, so just a smaller length proves that the path
    // fitted. Otherwise the buffer doubles, from 260 to 520 and so on, and the call is repeated.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The separator is cut off with the file name; join() puts it back when a relative runtime
  // folder is resolved.
  const std::size_t separator = path.find_last_of(L"\\/");
  return narrow(separator == std::wstring::npos ? path : path.substr(0, separator));
}

// The engine library's folder for the architecture this program is built for.
constexpr std::string_view kArchitecture =
#if defined(__aarch64__) || defined(_M_ARM64)
    "arm64";
#elif defined(__x86_64__) || defined(_M_X64)
    "x64";
#else
    "x86";
#endif

// The box has no owner window, so it can be shown before one exists; the call blocks until the
// user dismisses it.
void show_dialog(const std::wstring& text) {
  ::MessageBoxW(nullptr, text.c_str(), L"Tallowby", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

// Each turn reads one number and then needs either the end or a dot. "120.0" gives {120, 0, 0, 0},
// since parts not reached keep their zero.
std::optional<Version> parse_version(std::string_view text) {
  Version parts{};
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (true) {
    // Stops a fifth number before it is written past the array, and refuses an empty text, a
    // trailing dot as in "120." and signs or spaces.
    if (count == parts.size() || at == end || *at < '0' || *at > '9') return std::nullopt;
    const auto [next, error] = std::from_chars(at, end, parts[count]);
    // from_chars reports a number too large for the type; the second test lowers the limit, so
    // 2147483647 passes and 2147483648 does not.
    if (error != std::errc() || parts[count] > 0x7fffffffUL) return std::nullopt;
    ++count;
    at = next;
    if (at == end) return parts;
    if (*at != '.') return std::nullopt;
    ++at;
  }
}

bool is_supported(const Version& version) {
  return version >= kMinimumVersion;
}

std::vector<Channel> channel_order(const std::optional<std::string>& preference) {
  std::vector<Channel> order(kChannels.begin(), kChannels.end());
  if (preference && *preference == "1") std::reverse(order.begin(), order.end());
  return order;
}

std::string engine_library(const std::string& folder, std::string_view architecture) {
  return join(join(join(folder, "EBWebView"), architecture), "EmbeddedBrowserWebView.dll");
}

std::optional<Runtime> choose_runtime(const Machine& machine) {
  // A fixed-version runtime, when one is named, is the only one looked at.
  if (const std::optional<std::string> named =
          machine.environment("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
      named && !named->empty()) {
    // Returned even when it is nullopt: a named folder that cannot be used does not fall back to
    // an installed channel.
    return fixed_version(machine, *named);
  }
  for (const Channel& channel :
       channel_order(machine.environment("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"))) {
    // Scope is the inner loop, so in the default order a per-user stable runtime wins over a
    // per-machine beta.
    for (const Scope scope : {Scope::machine, Scope::user}) {
      if (auto runtime = installed(machine, channel, scope)) return runtime;
    }
  }
  return std::nullopt;
}

std::optional<Runtime> find_runtime() {
  Machine machine{
      .registry = [](Scope scope, const std::string& key,
                     const std::string& name) -> std::optional<std::string> {
        // The updater is a 32-bit program: its keys are in the 32-bit view.
        const std::optional<std::wstring> text = platform::registry_text(
            scope == Scope::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, wide(key).c_str(),
            wide(name).c_str(), RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY);
        if (!text) return std::nullopt;
        return narrow(*text);
      },
      .is_file = is_file,
      .environment = environment_text,
      .library_version = library_version,
      .program_folder = program_folder(),
      .machine_root = known_folder(FOLDERID_ProgramFilesX86).value_or(""),
      .user_root = known_folder(FOLDERID_LocalAppData).value_or(""),
      .architecture = std::string(kArchitecture),
  };
  return choose_runtime(machine);
}

bool is_transient(long result) {
  return result == static_cast<long>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) ||
         result == static_cast<long>(E_ABORT);
}

// `failed` counts from 1: the first failure waits 200 ms, the fifth 1600 ms, and a sixth gives
// nullopt. Zero is refused because `failed - 1` would wrap around.
std::optional<std::chrono::milliseconds> retry_wait(long result, std::size_t failed) {
  if (!is_transient(result) || failed == 0 || failed > kRetryWaits.size()) return std::nullopt;
  return kRetryWaits[failed - 1];
}

std::string result_text(long result) {
  const auto system_text = [](DWORD code) {
    wchar_t* raw = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    // The system allocates this buffer with LocalAlloc, so LocalFree has to release it; narrow()
    // has copied the text by then.
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(raw, &::LocalFree);
    return length != 0 && raw != nullptr ? narrow(std::wstring(raw, length)) : std::string();
  };
  std::string text = system_text(static_cast<DWORD>(result));
  // A Windows error carried in a result code: the system knows it by its own number.
  if (text.empty() && HRESULT_FACILITY(result) == FACILITY_WIN32) {
    // For 0x8007139F the low 16 bits give 0x139F, which is Windows error 5023.
    text = system_text(HRESULT_CODE(result));
  }
  // System messages usually end in a full stop and a line break, which would otherwise stand
  // before the code in parentheses.
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "Unknown error";
  // "0x", eight digits and the terminating null take 11 of the 16 characters.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return text + " (" + code + ")";
}

void show_missing_runtime_dialog() {
  show_dialog(
      L"Tallowby cannot open its window because the Microsoft Edge WebView2 Runtime is "
      L"missing on this computer.\n\nGet the WebView2 Runtime from Microsoft:\n" +
      wide(kRuntimeDownloadPage));
}

void show_failure_dialog(std::string_view report) {
  show_dialog(L"Tallowby cannot open its window: " + wide(report));
}

}  // namespace tallowby::shell::webview2
