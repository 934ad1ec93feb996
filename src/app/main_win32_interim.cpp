// The Windows program until the engine-neutral shell builds for Windows: start-up
// reaches the WebView2 backend, which reports a missing runtime.
#include <iostream>

#include "app/run.h"
#include "shell/shell.h"

int main() {
  const tallowby::Result<void> shell = tallowby::shell::run(tallowby::shell::AppContext{}, {});
  if (!shell) {
    std::cerr << "tallowby: running the application failed: " << shell.error() << '\n';
    return tallowby::app::kExitFailed;
  }
  return tallowby::app::kExitClosed;
}
