// Start-up: build the application context on its own thread, hand it to the shell,
// and turn the outcome into the process's exit status.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

#include "app/context.h"
#include "app/result.h"

namespace tallowby::app {

// The context is assembled on a thread of its own with a roomy stack rather than on
// the main thread, which only waits for it.
inline constexpr std::size_t context_thread_stack_bytes = 8388608;  // 8 MiB
inline constexpr char context_thread_name[] = "app-context";

inline constexpr int exit_closed = 0;
inline constexpr int exit_failed = 101;

struct Startup {
  std::function<Result<AppContext>()> build_context;
  std::function<Result<void>(const AppContext&)> run_shell;
};

// Runs `startup.build_context` on the context thread, then `startup.run_shell` on the
// calling thread. Returns exit_closed when the shell ends normally; otherwise writes
// one line to `errors` and returns exit_failed without running later steps.
int run_startup(const Startup& startup, std::ostream& errors);

// The program: compiled-in context, the GTK/WebKit shell, the command table.
int run();

}  // namespace tallowby::app
