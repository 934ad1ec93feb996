// The desktop web-view shell: one window showing the compiled-in page, with a bridge
// from that page to the command table. One backend per web-view engine (gtk/ today);
// this header is all the rest of the program sees of it.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/commands.h"
#include "shell/context.h"

namespace tallowby::shell {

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
};

// Opens window "main" as `context` describes, shows the compiled-in page and runs the
// event loop until the window is closed. Fails without opening a window when the
// display or the web view can't be set up.
Result<void> run(const AppContext& context, const Services& services);

}  // namespace tallowby::shell
