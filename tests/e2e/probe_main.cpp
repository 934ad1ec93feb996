// The bridge probe's program: the hub's own wiring plus one command, "probe_notice",
// which sends the notice its argument names from the command thread, as a watcher
// sends them from a thread of its own.
#include <memory>
#include <string>
#include <utility>

#include "app/run.h"
#include "commands/commands.h"

int main() {
  using namespace tallowby;
  // Set on the main thread when the bridge starts, before any call can run.
  shell::NoticeSender notify;
  shell::Services services = app::hub_services();
  services.commands = [table = services.commands, &notify](
                          std::string_view name, const nlohmann::json& args, std::stop_token stop) {
    if (name != "probe_notice") return table(name, args, std::move(stop));
    notify(args.is_object() ? args.value("name", std::string()) : std::string());
    return commands::CommandReply{commands::CommandReply::Kind::resolved, "null", {}};
  };
  services.watch = [&notify](shell::NoticeSender send) {
    notify = std::move(send);
    return std::shared_ptr<void>();
  };
  return app::run(services);
}
