// Start-up: build the application context on its own thread, hand it to the shell,
// and turn the outcome into the process's exit status.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

#include "base/result.h"
#include "shell/context.h"
#include "shell/shell.h"

namespace tallowby::app {

// The context is assembled on a thread of its own with a roomy stack rather than on
// the main thread, which only waits for it.
inline constexpr std::size_t kContextThreadStackBytes = 8388608;  // 8 MiB
inline constexpr char kContextThreadName[] = "app-context";

inline constexpr int kExitClosed = 0;
inline constexpr int kExitFailed = 101;

struct Startup {
  std::function<Result<shell::AppContext>()> build_context;
  std::function<Result<void>(const shell::AppContext&)> run_shell;
};

// Runs `startup.build_context` on the context thread, then `startup.run_shell` on the
// calling thread. Returns kExitClosed when the shell ends normally; otherwise writes
// one line to `errors` and returns kExitFailed without running later steps.
int run_startup(const Startup& startup, std::ostream& errors);

// The hub's wiring of the shell: the command table, its not-found text and the link
// opener.
shell::Services hub_services();

// The program: the compiled-in context and the shell's backend over `services`.
int run(const shell::Services& services = hub_services());

}  // namespace tallowby::app
