#include "shell/webview2/runtime.h"

#include <shlobj.h>
#include <windows.h>

#include <charconv>
#include <memory>

#include "platform/win32.h"
#include "shell/webview2/wide.h"

namespace tallowby::shell::webview2 {
namespace {

constexpr wchar_t kPerMachineKey[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kPerUserKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The installer's layout below its root: Microsoft\EdgeWebView\Application\<pv>, and
// in that folder the engine library for this program's architecture.
constexpr wchar_t kApplicationFolder[] = L"\\Microsoft\\EdgeWebView\\Application\\";
constexpr wchar_t kEngineLibrary[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT status = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(raw, &::CoTaskMemFree);
  if (FAILED(status) || raw == nullptr) return std::nullopt;
  return std::wstring(raw);
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<Runtime> installed(HKEY root, const wchar_t* key, REFKNOWNFOLDERID install_root) {
  const std::optional<std::wstring> pv = platform::registry_text(root, key, L"pv");
  if (!pv) return std::nullopt;
  const auto version = parse_version(narrow(*pv));
  if (!version || *version == std::array<unsigned long, 4>{}) return std::nullopt;
  const std::optional<std::wstring> base = known_folder(install_root);
  if (!base) return std::nullopt;
  const std::wstring folder = *base + kApplicationFolder + *pv;
  const std::wstring library = folder + kEngineLibrary;
  if (!is_file(library)) return std::nullopt;
  return Runtime{narrow(*pv), narrow(folder), narrow(library)};
}

}  // namespace

std::optional<std::array<unsigned long, 4>> parse_version(std::string_view text) {
  std::array<unsigned long, 4> parts{};
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (true) {
    if (count == parts.size() || at == end || *at < '0' || *at > '9') return std::nullopt;
    const auto [next, error] = std::from_chars(at, end, parts[count]);
    if (error != std::errc() || parts[count] > 0x7fffffffUL) return std::nullopt;
    ++count;
    at = next;
    if (at == end) return parts;
    if (*at != '.') return std::nullopt;
    ++at;
  }
}

std::optional<Runtime> find_runtime() {
  if (auto machine = installed(HKEY_LOCAL_MACHINE, kPerMachineKey, FOLDERID_ProgramFilesX86)) {
    return machine;
  }
  return installed(HKEY_CURRENT_USER, kPerUserKey, FOLDERID_LocalAppData);
}

void show_missing_runtime_dialog() {
  const std::wstring text =
      L"Tallowby cannot open its window because the Microsoft Edge WebView2 Runtime is "
      L"missing on this computer.\n\nGet the WebView2 Runtime from Microsoft:\n" +
      wide(kRuntimeDownloadPage);
  ::MessageBoxW(nullptr, text.c_str(), L"Tallowby", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace tallowby::shell::webview2
