/*
 * Joins the page to the command table and the event source. A page message passes gate_message on
 * the main thread; a call is then queued to the worker, whose thread runs route_call, and its
 * reply leaves through send_reply. Events travel the other way: a sender posts a task to the main
 * thread, where Events keeps the latest detail and delivers it if the view shows the hub's page.
 * The kept details are touched only on the main thread, so they need no lock.
 */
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
  // A command that was found but failed keeps its own reply; only not_handled becomes the
  // not-found refusal.
  if (reply.kind != commands::CommandReply::Kind::not_handled) return reply;
  return commands::refusal(services.not_found_text(call.name));
}

// The way events reach the page, and the last detail of each event that has one, in
// the order the events were first sent.
struct PageBridge::Events {
  using Deliver = std::function<void(const std::string& text)>;
  explicit Events(Deliver deliver_in) : deliver(std::move(deliver_in)) {}

  void send(const std::string& name, const std::optional<nlohmann::json>& detail) {
    // One entry per name, the newest last: details sent for A, B, A are repeated as B, A. An event
    // sent without a detail also drops the one kept before.
    std::erase_if(last_details, [&](const std::pair<std::string, nlohmann::json>& kept) {
      return kept.first == name;
    });
    if (detail) last_details.emplace_back(name, *detail);
    // The detail is kept before this call, so one withheld because the view shows another page
    // still goes out at the next ready message.
    deliver(encode_event(name, detail));
  }

  void repeat() const {
    for (const auto& [name, detail] : last_details) deliver(encode_event(name, detail));
  }

  Deliver deliver;
  std::vector<std::pair<std::string, nlohmann::json>> last_details;
};

PageBridge::PageBridge(const Services& services, std::string_view start_page, Engine engine)
    : services_(services),
      engine_(std::move(engine)),
      start_page_(start_page),
      crash_recovery_(start_page) {
  // Security: events go only to the hub's own page, asked of the view as each one is
  // delivered; a view that shows anything else (or nothing) is told nothing.
  events_ = std::make_shared<Events>([this](const std::string& text) {
    const std::string shown = engine_.shown_address ? engine_.shown_address() : std::string();
    if (is_page_address(page_address(shown))) engine_.deliver(text);
  });
}

Result<std::unique_ptr<PageBridge>> PageBridge::start(const Services& services,
                                                      std::string_view start_page, Engine engine) {
  std::unique_ptr<PageBridge> bridge(new PageBridge(services, start_page, std::move(engine)));
  try {
    bridge->worker_ = std::make_unique<CommandWorker>(
        [&services](const Call& call, std::stop_token stop) {
          return route_call(services, call, std::move(stop));
        },
        bridge->engine_.post);
  } catch (const std::exception& error) {
    return Failure{std::string("cannot start the command thread: ") + error.what()};
  }
  // Started last, so a failed thread start returns without any event source running.
  if (services.start_events) bridge->event_source_ = services.start_events(bridge->event_sender());
  return bridge;
}

PageBridge::~PageBridge() {
  // Tasks still posted while these two stop run after this destructor, when events_ has gone and
  // their weak pointer is empty.
  event_source_.reset();
  worker_.reset();
}

std::string PageBridge::start_address() const {
  return view_address_for(engine_.view_origin, shell::start_address(start_page_));
}

std::string PageBridge::page_address(std::string_view view_address) const {
  return page_address_from_view(engine_.view_origin, view_address);
}

void PageBridge::show_window() {
  if (shown_) return;
  // Set before the hook runs, so a call made from inside the hook returns at once.
  shown_ = true;
  if (engine_.show_window) engine_.show_window();
}

void PageBridge::receive(std::string_view view_address, std::string_view text,
                         const SendReply& send_reply) {
  const std::optional<RelayText> relayed = split_relay_text(text);
  if (!relayed) return;
  const std::string id = relayed->id;
  // Nothing may unwind into the engine: a call that throws before it is queued still
  // gets its one reply.
  try {
    Result<PageMessage> message = gate_message(page_address(view_address), relayed->message);
    if (!message) {
      send_reply(relay_reply(id, refusal_reply(message.error())));
      return;
    }
    if (message.value().kind == PageMessage::Kind::ready) {
      // Ready is answered here without the worker: window first, then the kept details, then the
      // reply.
      show_window();
      events_->repeat();
      send_reply(relay_reply(id, encode_reply(commands::CommandReply{
                                     commands::CommandReply::Kind::resolved, "null", {}})));
      return;
    }
    // The callback holds copies of send_reply and the id, as it may run long after receive has
    // returned.
    worker_->submit(std::move(message).value().call,
                    [send_reply, id](const commands::CommandReply& reply) {
                      send_reply(relay_reply(id, encode_reply(reply)));
                    });
  } catch (const std::exception& error) {
    send_reply(relay_reply(id, refusal_reply(thrown_refusal_text(error.what()))));
  }
}

bool PageBridge::allow_navigation(LinkClick click) {
  const std::string address = page_address(click.address);
  click.address = address;
  switch (decide_navigation(click)) {
    case Navigation::allow:
      return true;
    case Navigation::open_elsewhere:
      // The opener's own failure has nowhere to go: the click simply does nothing.
      if (services_.open_link) (void)services_.open_link(address);
      // The view itself never follows such a link, even when no opener is set.
      return false;
    case Navigation::refuse:
      break;
  }
  // Reached by refuse and by any value the switch doesn't name, so the default is no.
  return false;
}

CrashRecovery::Outcome PageBridge::page_process_ended() {
  show_window();
  CrashRecovery::Outcome outcome = crash_recovery_.page_process_ended();
  // Recovery works with page addresses, so only a reload needs translating to the view's origin.
  if (outcome.reload) outcome.address = view_address_for(engine_.view_origin, outcome.address);
  return outcome;
}

// Captures the post hook and a weak pointer rather than `this`, so the sender can outlive the
// bridge.
EventSender PageBridge::event_sender() const {
  return [post = engine_.post, target = std::weak_ptr<Events>(events_)](
             std::string_view name, const std::optional<nlohmann::json>& detail) {
    // The name is copied because the caller's view of it may be gone when the task runs.
    post([target, name = std::string(name), detail] {
      if (const auto events = target.lock()) events->send(name, detail);
    });
  };
}

}  // namespace tallowby::shell
