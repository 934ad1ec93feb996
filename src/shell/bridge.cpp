#include "shell/bridge.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "shell/gate.h"

namespace tallowby::shell {

commands::CommandReply route_call(const Services& services, const Call& call,
                                  std::stop_token stop) {
  commands::CommandReply reply = services.commands(call.name, call.args, std::move(stop));
  if (reply.kind != commands::CommandReply::Kind::not_handled) return reply;
  return commands::refusal(services.not_found_text(call.name));
}

// The way events reach the page, and the last detail of each event that has one, in
// the order the events were first sent.
struct PageBridge::Events {
  explicit Events(Deliver deliver_in) : deliver(std::move(deliver_in)) {}

  void send(const std::string& name, const std::optional<nlohmann::json>& detail) {
    std::erase_if(last_details, [&](const std::pair<std::string, nlohmann::json>& kept) {
      return kept.first == name;
    });
    if (detail) last_details.emplace_back(name, *detail);
    deliver(encode_event(name, detail));
  }

  void repeat() const {
    for (const auto& [name, detail] : last_details) deliver(encode_event(name, detail));
  }

  Deliver deliver;
  std::vector<std::pair<std::string, nlohmann::json>> last_details;
};

PageBridge::PageBridge(const Services& services, std::string_view start_page,
                       CommandWorker::PostToMain post, Deliver deliver)
    : services_(services),
      post_(std::move(post)),
      crash_recovery_(start_page),
      events_(std::make_shared<Events>(std::move(deliver))) {}

Result<std::unique_ptr<PageBridge>> PageBridge::start(const Services& services,
                                                      std::string_view start_page,
                                                      CommandWorker::PostToMain post,
                                                      Deliver deliver) {
  std::unique_ptr<PageBridge> bridge(
      new PageBridge(services, start_page, post, std::move(deliver)));
  try {
    bridge->worker_ = std::make_unique<CommandWorker>(
        [&services](const Call& call, std::stop_token stop) {
          return route_call(services, call, std::move(stop));
        },
        std::move(post));
  } catch (const std::exception& error) {
    return Failure{std::string("cannot start the command thread: ") + error.what()};
  }
  if (services.start_events) bridge->event_source_ = services.start_events(bridge->event_sender());
  return bridge;
}

PageBridge::~PageBridge() {
  event_source_.reset();
  worker_.reset();
}

void PageBridge::receive(std::string_view page_address, std::string_view text,
                         const SendReply& send_reply) {
  const std::optional<RelayText> relayed = split_relay_text(text);
  if (!relayed) return;
  const std::string id = relayed->id;
  // Nothing may unwind into the engine: a call that throws before it is queued still
  // gets its one reply.
  try {
    Result<PageMessage> message = gate_message(page_address, relayed->message);
    if (!message) {
      send_reply(relay_reply(id, refusal_reply(message.error())));
      return;
    }
    if (message.value().kind == PageMessage::Kind::ready) {
      events_->repeat();
      send_reply(relay_reply(id, encode_reply(commands::CommandReply{
                                     commands::CommandReply::Kind::resolved, "null", {}})));
      return;
    }
    worker_->submit(std::move(message).value().call,
                    [send_reply, id](const commands::CommandReply& reply) {
                      send_reply(relay_reply(id, encode_reply(reply)));
                    });
  } catch (const std::exception& error) {
    send_reply(relay_reply(id, refusal_reply(thrown_refusal_text(error.what()))));
  }
}

bool PageBridge::allow_navigation(const LinkClick& click) {
  switch (decide_navigation(click)) {
    case Navigation::allow:
      return true;
    case Navigation::open_elsewhere:
      // The opener's own failure has nowhere to go: the click simply does nothing.
      if (services_.open_link) (void)services_.open_link(std::string(click.address));
      return false;
    case Navigation::refuse:
      break;
  }
  return false;
}

EventSender PageBridge::event_sender() const {
  return [post = post_, target = std::weak_ptr<Events>(events_)](
             std::string_view name, const std::optional<nlohmann::json>& detail) {
    post([target, name = std::string(name), detail] {
      if (const auto events = target.lock()) events->send(name, detail);
    });
  };
}

}  // namespace tallowby::shell
