// The page's calls run here, off the thread that draws the window: one worker thread
// takes them one at a time in the order they arrived, and each reply is handed back
// to the thread that submitted the call. Identical calls of a read the command table
// lets coalesce that wait together share one run. Engine-neutral: a web-view backend supplies
// how a task reaches its main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "shell/protocol.h"

namespace tallowby::shell {

class CommandWorker {
 public:
  // Runs one call on the worker thread. Never called for a call whose reply another
  // run already gave. `stop` is raised when the worker is destroyed (the window is
  // closing): a snapshot read then ends at once.
  using Execute = std::function<commands::CommandReply(const Call& call, std::stop_token stop)>;
  // Gets the call's reply, on the main thread. It is created, run and destroyed on
  // the main thread only, so it may hold objects of the web view's engine.
  using ReplyTo = std::function<void(const commands::CommandReply& reply)>;
  // Queues `task` to run on the main thread, in the order posted; from any thread.
  using PostToMain = std::function<void(std::function<void()> task)>;

  // Starts the worker thread; throws std::system_error when no thread can be made.
  // `grace` is how long the destructor waits for a stopped call to end.
  CommandWorker(Execute execute, PostToMain post,
                std::chrono::milliseconds grace = std::chrono::milliseconds(500));
  // Drops the calls that have not started (their ReplyTo are destroyed unrun), raises
  // the running call's stop and waits for it, whose reply is still posted. A call
  // still running after `grace` is stuck where no stop reaches it (a read in a system
  // call on a network disk that stopped answering): the window is gone by now, so the
  // process ends at once with status 0 (std::_Exit, after flushing the standard streams) instead of
  // hanging on.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues `call`; `reply_to` gets its reply later on the main thread. Call from the
  // main thread.
  void submit(Call call, ReplyTo reply_to);

 private:
  struct Pending {
    Call call;
    std::string key;  // name and argument text for read calls; empty otherwise
    ReplyTo reply_to;
    // Set when another run's reply is this call's too; written by that run.
    std::shared_ptr<commands::CommandReply> shared_reply;
  };

  void serve();
  commands::CommandReply run_call(const Call& call);
  void post_reply(ReplyTo reply_to, commands::CommandReply reply);

  Execute execute_;
  PostToMain post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  bool served_ = false;  // the worker thread has left serve()
  std::condition_variable ended_;
  std::chrono::milliseconds grace_;
  std::stop_source stop_;  // handed to every run; raised once, by the destructor
  std::thread thread_;     // last: starts once everything it uses exists
};

}  // namespace tallowby::shell
