// The native end of the page's bridge, the same for every web-view engine: it takes a
// page message through the call gate, runs the call on the command worker, routes it
// to the command table and sends the reply back; it sends the page events and repeats
// their last details to a new document; and it decides what the page's navigations
// and an ended web process lead to. A backend supplies only how a task reaches its
// main thread and how a text reaches the page, translates its engine's events into
// the calls below, and owns one PageBridge for as long as its window lives.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/policy.h"
#include "shell/shell.h"
#include "shell/worker.h"

namespace tallowby::shell {

// What the page gets for `call`: the command table's reply, or for a name outside
// the table the refusal "Command NAME not found".
commands::CommandReply route_call(const Services& services, const Call& call,
                                  std::stop_token stop = {});

class PageBridge {
 public:
  // Sends one relay text ("ID REPLY") back to the message it belongs to; runs on the
  // main thread.
  using SendReply = std::function<void(const std::string& text)>;
  // Hands a text the native side sends on its own (an event) to the page the view
  // shows, if that is the hub's page; runs on the main thread.
  using Deliver = std::function<void(const std::string& text)>;

  // Starts the command thread, then `services.start_events` if set. Fails when the
  // thread can't be made: a page without a bridge could never load anything.
  // `start_page` is the window's entry page, which a crashed page comes back to.
  static Result<std::unique_ptr<PageBridge>> start(const Services& services,
                                                   std::string_view start_page,
                                                   CommandWorker::PostToMain post, Deliver deliver);

  // Stops the event source first (so no event is sent after), then the command
  // thread (which waits for a running call); events still queued are dropped. On the
  // main thread.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // One relay text from the page ("ID MESSAGE"), on the main thread: `page_address`
  // is the hub address of what the view shows now (the engine's word, never the
  // message's). Every text with an id gets exactly one call of `send_reply`, later
  // for a call that runs, at once for anything else; a text without one is dropped.
  void receive(std::string_view page_address, std::string_view text, const SendReply& send_reply);

  // Whether the view goes ahead with a navigation or a new window (`click.address` a
  // hub address, or the address as it is when not on the view's origin). A link the
  // link opener takes is handed to it here. On the main thread.
  bool allow_navigation(const LinkClick& click);

  // The page's web process ended without being asked to: what the backend does next.
  CrashRecovery::Outcome page_process_ended() { return crash_recovery_.page_process_ended(); }

  // Sends the page events (see EventSender). A sender stays safe to call after the
  // bridge is gone (it then does nothing).
  EventSender event_sender() const;

 private:
  struct Events;

  PageBridge(const Services& services, std::string_view start_page, CommandWorker::PostToMain post,
             Deliver deliver);

  const Services& services_;
  CommandWorker::PostToMain post_;
  CrashRecovery crash_recovery_;
  // Shared with queued events, which hold it weakly: one that runs after the bridge
  // is gone finds nothing to deliver to. Made, used and released on the main thread.
  std::shared_ptr<Events> events_;
  std::unique_ptr<CommandWorker> worker_;
  std::unique_ptr<EventSource> event_source_;  // last: stopped first
};

}  // namespace tallowby::shell
