// Finding the Microsoft Edge WebView2 Runtime the way Microsoft documents it: the
// runtime's updater records the installed version as "pv" under
// EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}, per machine in the 32-bit
// registry view and per user under HKEY_CURRENT_USER.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tallowby::shell::webview2 {

// Where to get the runtime; shown in the dialog when it is missing.
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

struct Runtime {
  std::string version;  // the "pv" text, e.g. "120.0.2210.91"
  std::string folder;   // the runtime's versioned folder
  std::string library;  // the engine library in it, which holds the environment entry
};

// A version as four numbers; nullopt for a text that is not one to four dot-separated
// decimal numbers (each below 2^31).
std::optional<std::array<unsigned long, 4>> parse_version(std::string_view text);

// The runtime to use: the per-machine installation, else the per-user one. An entry
// that is absent, not a version, 0.0.0.0, or whose engine library is not on disk (an
// uninstall that left the registry behind) counts as missing: nullopt.
std::optional<Runtime> find_runtime();

// The user's message box saying the runtime is missing and where to get it. Returns
// when the user dismisses it.
void show_missing_runtime_dialog();

// The text of the error that run reports once the user has seen the dialog.
inline constexpr std::string_view kMissingRuntimeText =
    "the Microsoft Edge WebView2 Runtime is not installed";

}  // namespace tallowby::shell::webview2
