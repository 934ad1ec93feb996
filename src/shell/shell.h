// The desktop web-view shell: one window showing the compiled-in page, with a bridge
// from that page to the command table. One backend per web-view engine (gtk/,
// webview2/), each implementing run() below over the engine-neutral parts beside this
// header; this header is all the rest of the program sees of it.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/commands.h"
#include "shell/context.h"

namespace tallowby::shell {

// Sends the notice `name` to the page: the page's world sees the event
// "tallowby:NAME" (say "tallowby:changed") fired on window. Callable from any thread;
// notices reach the page on the main thread in the order sent. One sent while the
// view shows no page of the hub's, or after the window has closed, is dropped.
using NoticeSender = std::function<void(std::string_view name)>;

struct Services {
  // Runs one page call to its end. The window calls it on its one command thread, one
  // call at a time, never on the thread that draws the window.
  // `stop` is raised when the window closes while the call runs.
  std::function<commands::CommandReply(std::string_view name, const nlohmann::json& args,
                                       std::stop_token stop)>
      commands;
  // The refusal for a name the command table did not handle.
  std::function<std::string(std::string_view name)> not_found_text;
  // Hands a link the page's view will not follow to the desktop's default handler.
  std::function<Result<void>(const std::string& address)> open_link;
  // Optional: starts whatever sends the page notices (a watcher of the tools' files,
  // say). Called once on the main thread when the window's bridge is ready, with the
  // sender to use; what it returns is kept while the window is open and released on
  // the main thread before run returns, before the bridge itself goes, so it should
  // stop sending in its destructor.
  std::function<std::shared_ptr<void>(NoticeSender send)> watch;
};

// Opens window "main" as `context` describes, shows the compiled-in page and runs the
// event loop until the window is closed. Fails without opening a window when the
// display or the web view can't be set up.
Result<void> run(const AppContext& context, const Services& services);

}  // namespace tallowby::shell
