// The WebView2 backend's entry: shell::run for Windows. It translates no engine
// event: it finds the runtime and hands the window to the host (host.cpp).
#include <string>

#include "shell/shell.h"
#include "shell/webview2/host.h"
#include "shell/webview2/runtime.h"

namespace tallowby::shell {

Result<void> run(const AppContext& context, const Services& services) {
  const std::optional<webview2::Runtime> runtime = webview2::find_runtime();
  if (!runtime) {
    webview2::show_missing_runtime_dialog();
    return Failure{std::string(webview2::kMissingRuntimeText)};
  }
  return webview2::run_host(context, services, *runtime);
}

}  // namespace tallowby::shell
