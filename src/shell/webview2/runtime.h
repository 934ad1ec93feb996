// Finding the Microsoft Edge WebView2 Runtime where Microsoft's own loader finds it,
// and the few decisions around starting it (which runtime, how long to retry), kept
// as plain functions so that the Windows tests can drive them without a runtime.
//
// The loader's search, as Microsoft documents it:
// - a fixed-version runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is used alone;
// - otherwise the channels are searched stable, beta, dev, canary (the other way round
//   when WEBVIEW2_RELEASE_CHANNEL_PREFERENCE is 1), each per machine, then per user;
// - a channel's install folder is the "EBWebView" value the updater writes under
//   EdgeUpdate\ClientState\{channel}, in the 32-bit registry view; its last part is
//   the version;
// - a runtime older than the loader's minimum counts as not there.
// Where the updater left no usable folder, the version it records as "pv" under
// EdgeUpdate\Clients\{channel} and the installer's folder layout stand in.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tallowby::shell::webview2 {

// Where to get the runtime; shown in the dialog when it is missing.
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

using Version = std::array<unsigned long, 4>;

// The oldest runtime the hub's interfaces work with: the first release of the stable
// interfaces, which is also the documented loader's minimum.
inline constexpr Version kMinimumVersion{86, 0, 616, 0};

// How the runtime was installed, as the engine's environment entry is told it.
enum class RuntimeKind : int { evergreen = 0, fixed_version = 1 };

struct Runtime {
  std::string version;  // e.g. "120.0.2210.91"
  std::string folder;   // the runtime's versioned folder
  std::string library;  // the engine library in it, which holds the environment entry
  RuntimeKind kind = RuntimeKind::evergreen;
  std::string channel;  // "stable", "beta", "dev", "canary"; "fixed" for a fixed version
};

// A version as four numbers (missing ones are 0); nullopt for a text that is not one to
// four dot-separated decimal numbers (each below 2^31).
std::optional<Version> parse_version(std::string_view text);

// True for a version the hub can use: at least kMinimumVersion.
bool is_supported(const Version& version);

struct Channel {
  std::string_view name;
  std::string_view client_id;  // the updater's identifier for the channel
  std::string_view folder;     // the installer's folder below Microsoft\ for the channel
};

// The channels most stable first, as the loader searches them by default.
inline constexpr std::array<Channel, 4> kChannels{{
    {"stable", "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", "EdgeWebView"},
    {"beta", "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", "Edge Beta"},
    {"dev", "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", "Edge Dev"},
    {"canary", "{65C35B14-6C1D-4122-AC46-7148CC9D6497}", "Edge SxS"},
}};

// The search order for a WEBVIEW2_RELEASE_CHANNEL_PREFERENCE value: least stable first
// for "1", most stable first for anything else or none.
std::vector<Channel> channel_order(const std::optional<std::string>& preference);

// Which registry an installation is recorded in.
enum class Scope { machine, user };

// What the search sees of the machine. find_runtime() fills it from the registry (its
// 32-bit view), the environment and the disk; the tests fill it from a table.
struct Machine {
  // A text value under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
  std::function<std::optional<std::string>(Scope, const std::string& key, const std::string& name)>
      registry;
  std::function<bool(const std::string& path)> is_file;
  std::function<std::optional<std::string>(const std::string& name)> environment;
  // The product version recorded in a library's version block.
  std::function<std::optional<std::string>(const std::string& library)> library_version;
  std::string program_folder;  // the folder of the running program
  std::string machine_root;    // where per-machine installs go: Program Files (x86)
  std::string user_root;       // where per-user installs go: the local application data
  std::string architecture;    // the engine library's folder: "x64", "x86" or "arm64"
};

// The engine library below a runtime folder: EBWebView\<architecture>\EmbeddedBrowserWebView.dll.
std::string engine_library(const std::string& folder, std::string_view architecture);

// The runtime the loader would use on `machine`; nullopt when there is none it could use
// (none installed, only older ones, or a fixed-version folder without the engine).
std::optional<Runtime> choose_runtime(const Machine& machine);

// The same on this machine.
std::optional<Runtime> find_runtime();

// ---- Starting the engine -----------------------------------------------------------

// The waits before each new attempt when creating the environment or the controller
// fails for a reason that passes (the engine's own processes still starting, or a
// previous instance still shutting down): a few seconds in all.
inline constexpr std::array<std::chrono::milliseconds, 5> kRetryWaits{
    std::chrono::milliseconds(200), std::chrono::milliseconds(400), std::chrono::milliseconds(800),
    std::chrono::milliseconds(1200), std::chrono::milliseconds(1600)};

// True for a result that may pass when tried again: HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
// and E_ABORT, as the runtime's documentation names them.
bool is_transient(long result);

// The wait before attempt `failed + 1` after `failed` failed attempts ending in
// `result`; nullopt when the failure is not worth another attempt.
std::optional<std::chrono::milliseconds> retry_wait(long result, std::size_t failed);

// ---- Telling the user ----------------------------------------------------------------

// The system's text for a result code, followed by the code in hex: e.g.
// "Operation aborted (0x80004004)".
std::string result_text(long result);

// The user's message box saying the runtime is missing and where to get it. Returns
// when the user dismisses it.
void show_missing_runtime_dialog();

// The user's message box saying the window could not be opened, with `report` (the
// failing step and the system's text); returns when the user dismisses it.
void show_failure_dialog(std::string_view report);

// The text of the error that run reports once the user has seen the dialog.
inline constexpr std::string_view kMissingRuntimeText =
    "the Microsoft Edge WebView2 Runtime is not installed";

}  // namespace tallowby::shell::webview2
