// The native end of the page's bridge, the same for every web-view engine: it takes
// a page message through the call gate, runs the call on the command worker, routes
// it to the command table and sends the answer back; and it sends notices to the
// page. A backend supplies only how a task reaches its main thread and how a notice
// reaches the page, and owns one PageBridge for as long as its window lives.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"
#include "shell/worker.h"

namespace tallowby::shell {

// What the page gets for `call`: the command table's reply, or for a name outside
// the table the refusal "Command NAME not found".
commands::CommandReply route_call(const Services& services, const Call& call,
                                  std::stop_token stop = {});

class PageBridge {
 public:
  // Sends one answer (a text on the wire) back to the call it belongs to; runs on the
  // main thread.
  using Reply = std::function<void(const std::string& answer)>;
  // Hands a notice (a text on the wire, see notice_delivery_script) to the page the
  // view shows, if that is the hub's page; runs on the main thread.
  using DeliverNotice = std::function<void(const std::string& message)>;

  // Starts the command thread, then `services.watch` if set. Fails when the thread
  // can't be made: a page without a bridge could never load anything.
  static Result<std::unique_ptr<PageBridge>> start(const Services& services,
                                                   CommandWorker::PostToMain post,
                                                   DeliverNotice deliver);

  // Stops the watch first (so no notice is sent after), then the command thread
  // (which waits for a running call); notices still queued are dropped. On the main
  // thread.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // One page message, on the main thread: `page_address` is what the view shows now.
  // Every message gets exactly one call of `reply`, later for a call that runs, at
  // once for one the gate refuses.
  void receive(std::string_view page_address, std::string_view message, const Reply& reply);

  // Sends notice `name` to the page, which fires the event "tallowby:NAME" on window
  // in the page's world. From any thread; delivered on the main thread in the order
  // sent. A sender stays safe to call after the bridge is gone (it then does nothing).
  NoticeSender notice_sender() const;

 private:
  PageBridge(CommandWorker::PostToMain post, DeliverNotice deliver);

  CommandWorker::PostToMain post_;
  // Shared with queued notices, which hold it weakly: one that runs after the bridge
  // is gone finds nothing to deliver to. Made and released on the main thread.
  std::shared_ptr<const DeliverNotice> deliver_;
  std::unique_ptr<CommandWorker> worker_;
  std::shared_ptr<void> watch_;  // last: stopped first
};

}  // namespace tallowby::shell
