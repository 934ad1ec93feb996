#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby::testing {

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

std::string narrow(const std::wstring& utf16) {
  const std::u8string text = fs::path(utf16).u8string();
  return std::string(text.begin(), text.end());
}

// Decodes UTF-8 leniently: a byte that does not start a well-formed sequence becomes
// the lone surrogate U+DC00 + byte, the way PEP 383 carries such bytes.
std::wstring wide_keeping_bad_bytes(const std::string& utf8) {
  std::wstring out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    std::size_t length = byte < 0x80                   ? 1
                         : byte >= 0xc2 && byte < 0xe0 ? 2
                         : byte >= 0xe0 && byte < 0xf0 ? 3
                         : byte >= 0xf0 && byte < 0xf5 ? 4
                                                       : 0;
    if (length != 0 && i + length <= utf8.size()) {
      const std::string piece = utf8.substr(i, length);
      const int count = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, piece.data(),
                                              static_cast<int>(length), nullptr, 0);
      if (count > 0) {
        std::wstring decoded(static_cast<std::size_t>(count), L'\0');
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, piece.data(), static_cast<int>(length),
                              decoded.data(), count);
        out += decoded;
        i += length;
        continue;
      }
    }
    out += static_cast<wchar_t>(0xdc00 + byte);
    ++i;
  }
  return out;
}

// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OwnedHandle inheritable_output(const std::string& path, DWORD access = GENERIC_WRITE) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Shared for writing too: a tool the program starts inherits these handles and may
  // still hold them when the next run opens the same files.
  return OwnedHandle(::CreateFileW(wide(path).c_str(), access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::optional<std::string> get_environment(const std::string& name) {
  const std::wstring wide_name = wide(name);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length);
  return narrow(value);
}

void use_time_zone(const std::optional<std::string>& tz) {
  // The C runtime keeps its own copy of the environment, which is where it reads TZ.
  ::_putenv_s("TZ", tz ? tz->c_str() : "");
  ::_tzset();
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

std::string make_temporary_folder() {
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0) throw std::runtime_error("no temporary folder");
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder =
        std::wstring(temporary, length) + L"tallowby-sandbox-" + std::to_wstring(seed());
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return narrow(folder);
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// The test prefix's RoamingAppData is %TALLOWBY_TEST_ROAMING% (set up by
// scripts/test-windows), so each sandbox can point it at its own folder.
void point_roots_at(ScopedEnvironment& environment, const std::string& data_home,
                    const std::string&) {
  environment.set("LOCALAPPDATA", data_home);
  environment.set("TALLOWBY_TEST_ROAMING", data_home);
}

// Without the variable the known folder names no folder that exists, and the system
// refuses to give it.
void remove_roots(ScopedEnvironment& environment) {
  environment.unset("LOCALAPPDATA");
  environment.unset("TALLOWBY_TEST_ROAMING");
}

void install_reporting_program(const std::string& path, const std::string& marker) {
  fs::create_directories(fs::path(wide(path)).parent_path());
  fs::copy_file(TALLOWBY_PROBE_PATH, wide(path), fs::copy_options::overwrite_existing);
  // The probe finds its report's path from its own name: <markers>\<name>.ran.
  const std::string expected = narrow(fs::path(wide(marker)).parent_path().wstring());
  if (get_environment("TALLOWBY_TEST_MARKERS") != expected) {
    throw std::invalid_argument("marker outside TALLOWBY_TEST_MARKERS: " + marker);
  }
}

int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& out_path, const std::string& err_path,
                const RunStreams& streams) {
  const OwnedHandle out =
      inheritable_output(out_path, streams.output_refuses_writes ? GENERIC_READ : GENERIC_WRITE);
  const OwnedHandle err = inheritable_output(err_path);
  if (out.get() == INVALID_HANDLE_VALUE || err.get() == INVALID_HANDLE_VALUE) return -1;
  std::wstring command_line = quoted(wide(program));
  for (const std::string& argument : arguments) {
    command_line += L" " + quoted(wide_keeping_bad_bytes(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  // No handle at all, as a program started without that stream has.
  if (streams.closed == 0) startup.hStdInput = nullptr;
  if (streams.closed == 1) startup.hStdOutput = nullptr;
  if (streams.closed == 2) startup.hStdError = nullptr;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(wide(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  const OwnedHandle process_handle(process.hProcess);
  const OwnedHandle thread_handle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.hProcess, &status)) return -1;
  return static_cast<int>(status);
}

namespace {

std::optional<std::string> registry_default(const std::wstring& key) {
  wchar_t value[4096];
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return narrow(value);
}

void set_registry_string(const std::wstring& key, const wchar_t* name,
                         const std::optional<std::string>& value) {
  if (!value) {
    ::RegDeleteKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name);
    return;
  }
  const std::wstring text = wide(*value);
  if (::RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, text.c_str(),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot write the registry key " + narrow(key));
  }
}

}  // namespace

// The test prefix is thrown away after each run; the old commands are still put back,
// so tests never depend on each other's registrations.
FakeDefaultHandler::FakeDefaultHandler(Sandbox& sandbox)
    : log_(platform::join_path(sandbox.root(), "opened.log")) {
  const std::string handler = platform::join_path(sandbox.root(), "fake-handler.exe");
  fs::copy_file(TALLOWBY_PROBE_PATH, wide(handler), fs::copy_options::overwrite_existing);
  sandbox.environment().set("TALLOWBY_HANDLER_LOG", log_);
  const char* schemes[] = {"http", "https", "mailto", "tel", "javascript", "smb", "ftp", "file"};
  const std::string command = "\"" + handler + "\" \"%1\"";
  for (const char* scheme : schemes) {
    const std::wstring key = wide(scheme);
    set_registry_string(key, L"URL Protocol", std::string());
    const std::wstring command_key = key + L"\\shell\\open\\command";
    replaced_.emplace_back(scheme, registry_default(command_key));
    set_registry_string(command_key, nullptr, command);
  }
}

FakeDefaultHandler::~FakeDefaultHandler() {
  for (const auto& [scheme, old_command] : replaced_) {
    try {
      set_registry_string(wide(scheme) + L"\\shell\\open\\command", nullptr, old_command);
    } catch (const std::exception&) {
      // Nothing more can be done from a destructor; the prefix is thrown away anyway.
    }
  }
}

// Windows refuses to start a folder with "access denied"; Wine says "invalid handle".
// Either way the text must be the system's message for the code it ends with.
bool is_folder_start_error(const std::string& text) {
  for (int code : {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE}) {
    if (text == platform::os_error_text(code)) return true;
  }
  return false;
}

}  // namespace tallowby::testing
