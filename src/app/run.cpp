/*
 * Takes the program from launch to exit status by way of two callables, so run_startup holds the
 * order and the error handling while run supplies the real steps. The context passes from the
 * build thread to the shell through one local optional, and the shell starts only once that holds
 * a success.
 */
#include "app/run.h"

#include <exception>
#include <iostream>
#include <optional>

#include "commands/commands.h"
#include "platform/platform.h"
#include "shell/watcher.h"
#include "suite/opener.h"

namespace tallowby::app {

int run_startup(const Startup& startup, std::ostream& errors) {
  // Starts empty because a Result<AppContext> has no default state; the build lambda fills it by
  // reference, so it is read only after run_on_thread returns.
  std::optional<Result<shell::AppContext>> built;
  // A construction that throws (out of memory while unpacking the page) ends like one
  // that fails: one line and 101, never an abort.
  const auto build = [&] {
    try {
      built.emplace(startup.build_context());
    } catch (const std::exception& error) {
      built.emplace(Failure{error.what()});
    } catch (...) {
      built.emplace(Failure{"unknown error"});
    }
  };
  const Result<void> thread =
      platform::run_on_thread(kContextThreadStackBytes, kContextThreadName, build);
  if (!thread) {
    errors << "tallowby: unable to create thread with 8MiB stack: " << thread.error() << '\n';
    return kExitFailed;
  }
  // Emptiness is tested first, since an empty optional must not be dereferenced; that case prints
  // no reason.
  if (!built || !built->ok()) {
    errors << "tallowby: the application context failed during creation"
           << (built ? ": " + built->error() : std::string()) << '\n';
    return kExitFailed;
  }
  const Result<void> shell = startup.run_shell(built->value());
  if (!shell) {
    errors << "tallowby: running the application failed: " << shell.error() << '\n';
    return kExitFailed;
  }
  return kExitClosed;
}

shell::Services hub_services() {
  return shell::Services{
      .commands = [](std::string_view name, const nlohmann::json& args,
                     std::stop_token stop) { return commands::handle_command(name, args, stop); },
      .not_found_text = [](std::string_view name) { return commands::not_found_text(name); },
      .open_link = [](const std::string& address) { return suite::open_url(address); },
      .start_events = &shell::watch_tools,
  };
}

int run(const shell::Services& services) {
  // Capturing `services` by reference holds because run_startup finishes before this function
  // returns.
  const Startup startup{
      .build_context = [] { return shell::build_app_context(shell::embedded_asset_set()); },
      .run_shell = [&](const shell::AppContext& context) { return shell::run(context, services); },
  };
  return run_startup(startup, std::cerr);
}

}  // namespace tallowby::app
