// The bridge probe's program: the hub's own wiring plus one command, "probe_event",
// which sends the event its argument names (with the argument's "detail", if any)
// from the command thread, as a watcher sends them from a thread of its own.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/run.h"
#include "commands/commands.h"

int main() {
  using namespace tallowby;
  // Set on the main thread when the bridge starts, before any call can run.
  shell::EventSender send_event;
  shell::Services services = app::hub_services();
  services.commands = [table = services.commands, &send_event](
                          std::string_view name, const nlohmann::json& args, std::stop_token stop) {
    if (name != "probe_event") return table(name, args, std::move(stop));
    std::optional<nlohmann::json> detail;
    if (args.is_object() && args.contains("detail")) detail = args["detail"];
    send_event(args.is_object() ? args.value("name", std::string()) : std::string(), detail);
    return commands::CommandReply{commands::CommandReply::Kind::resolved, "null", {}};
  };
  services.start_events = [&send_event](shell::EventSender send) {
    send_event = std::move(send);
    return std::unique_ptr<shell::EventSource>();
  };
  return app::run(services);
}
