// The native end of the page's bridge, the same for every web-view engine: it takes a
// page message through the call gate, runs the call on the command worker, routes it
// to the command table and sends the reply back; it sends the page events (only while
// the view shows the hub's page) and repeats their last details to a new document; it
// decides what the page's navigations and an ended web process lead to, and when the
// window first appears. A backend supplies only its Engine hooks, translates its
// engine's events into the calls below with the engine's own addresses, and owns one
// PageBridge for as long as its window lives.
#pragma once

#include <chrono>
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

  // What the backend supplies; every hook is called on the main thread, post from any.
  struct Engine {
    // The origin the view shows the page on (kPageOrigin, or kHttpViewOrigin).
    std::string_view view_origin = kPageOrigin;
    // Runs a task on the main thread, after the tasks posted before it.
    CommandWorker::PostToMain post;
    // Hands a text the native side sends on its own (an event) to the view's top
    // document.
    std::function<void(const std::string& text)> deliver;
    // The address the view shows now, in the engine's own words ("" for none).
    std::function<std::string()> shown_address;
    // Shows the window; called once.
    std::function<void()> show_window;
  };

  // The window first appears once the hub's page says it is ready (its scripts have
  // run, so its first drawing is on its way), or its web process ends, or at the
  // latest kLatestShow after start: the user meets a drawn page rather than a blank
  // frame, and never an invisible hub that looks as if it never started. The backend
  // calls latest_show_passed() when kLatestShow has passed.
  static constexpr std::chrono::milliseconds kLatestShow{5000};

  // Starts the command thread, then `services.start_events` if set. Fails when the
  // thread can't be made: a page without a bridge could never load anything.
  // `start_page` is the window's entry page, which a crashed page comes back to.
  static Result<std::unique_ptr<PageBridge>> start(const Services& services,
                                                   std::string_view start_page, Engine engine);

  // Stops the event source first (so no event is sent after), then the command
  // thread (which waits for a running call); events still queued are dropped. On the
  // main thread.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The address the view loads first: the start page on the view's origin.
  std::string start_address() const;

  // One relay text from the page ("ID MESSAGE"), on the main thread: `view_address`
  // is the address of the document that sent it, in the engine's words (never the
  // message's). Every text with an id gets exactly one call of `send_reply`, later
  // for a call that runs, at once for anything else; a text without one is dropped.
  void receive(std::string_view view_address, std::string_view text, const SendReply& send_reply);

  // Whether the view goes ahead with a navigation or a new window (`click.address` in
  // the engine's words). A link the link opener takes is handed to it here. On the
  // main thread.
  bool allow_navigation(LinkClick click);

  // The page's web process ended without being asked to: what the backend does next
  // (a reload address is on the view's origin).
  CrashRecovery::Outcome page_process_ended();

  // kLatestShow has passed since start.
  void latest_show_passed() { show_window(); }

  // Sends the page events (see EventSender). A sender stays safe to call after the
  // bridge is gone (it then does nothing).
  EventSender event_sender() const;

 private:
  struct Events;

  PageBridge(const Services& services, std::string_view start_page, Engine engine);
  std::string page_address(std::string_view view_address) const;
  void show_window();

  const Services& services_;
  Engine engine_;
  std::string start_page_;
  CrashRecovery crash_recovery_;
  bool shown_ = false;
  // Shared with queued events, which hold it weakly: one that runs after the bridge
  // is gone finds nothing to deliver to. Made, used and released on the main thread.
  std::shared_ptr<Events> events_;
  std::unique_ptr<CommandWorker> worker_;
  std::unique_ptr<EventSource> event_source_;  // last: stopped first
};

}  // namespace tallowby::shell
