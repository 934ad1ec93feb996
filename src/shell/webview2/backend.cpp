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
  Result<void> ran = webview2::run_host(context, services, *runtime);
  // A windowed program's standard error is seen by no one when it is started from the
  // Start menu, so the report that goes there is shown too.
  if (!ran) webview2::show_failure_dialog(ran.error());
  return ran;
}

}  // namespace tallowby::shell
