// The desktop web-view shell: one window showing the compiled-in page, with a bridge
// from that page to the command table. One backend per web-view engine (gtk/,
// webview2/), each implementing run() below over the engine-neutral parts beside this
// header; this header is all the rest of the program sees of it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/commands.h"
#include "shell/context.h"
#include "shell/protocol.h"

namespace tallowby::shell {

// Sends the page the event `name` with its detail, if any: the page's world sees
// CustomEvent("tallowby:NAME", {detail}) fired on window (detail null without one).
// Callable from any thread; events reach the page on the main thread in the order
// sent. The shell keeps the last detail of each event that has one and sends it again
// to every new document of the hub's page once its scripts have run (after a reload
// or a crash), so a page never misses a state it was told before; an event sent
// without a detail is not repeated. One sent while the view shows no page of the
// hub's, or after the window has closed, is dropped.
//   send(kChangedEvent, std::nullopt);
//   send(kWatchingEvent, nlohmann::json{{"slower", {"crm"}}});
using EventSender =
    std::function<void(std::string_view name, const std::optional<nlohmann::json>& detail)>;

// Whatever sends the page events while the window is open (a watcher of the tools'
// files, say). Destroying it stops it: it sends nothing after its destructor returns.
class EventSource {
 public:
  virtual ~EventSource() = default;
};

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
  // Optional: starts what sends the page events. Called once on the main thread when
  // the window's bridge is ready, with the sender to use; what it returns is kept
  // while the window is open and destroyed on the main thread before run returns,
  // before the bridge itself goes. nullptr: nothing to keep.
  std::function<std::unique_ptr<EventSource>(EventSender send)> start_events;
};

// Opens window "main" as `context` describes, shows the compiled-in page and runs the
// event loop until the window is closed. Fails without opening a window when the
// display or the web view can't be set up.
Result<void> run(const AppContext& context, const Services& services);

}  // namespace tallowby::shell
