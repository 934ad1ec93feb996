// The page's calls run here, off the thread that draws the window: one worker thread
// takes them one at a time in the order they arrived, and each answer is handed back
// to the thread that submitted the call. Engine-neutral: a web-view backend supplies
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

// True for the calls that only read: identical ones waiting together may share a run.
bool is_read_call(std::string_view name);

class CommandWorker {
 public:
  // Runs one call on the worker thread. Never called for a call whose answer another
  // run already gave. `stop` is raised when the worker is destroyed (the window is
  // closing): a snapshot read then ends at once.
  using Execute = std::function<commands::CommandReply(const Call& call, std::stop_token stop)>;
  // Gets the outcome, on the main thread. An answer is created, run and destroyed on
  // the main thread only, so it may hold objects of the web view's engine.
  using Answer = std::function<void(const commands::CommandReply& reply)>;
  // Queues `task` to run on the main thread, in the order posted; from any thread.
  using PostToMain = std::function<void(std::function<void()> task)>;

  // Starts the worker thread; throws std::system_error when no thread can be made.
  // `grace` is how long the destructor waits for a stopped call to end.
  CommandWorker(Execute execute, PostToMain post,
                std::chrono::milliseconds grace = std::chrono::milliseconds(500));
  // Drops the calls that have not started (their answers are destroyed unrun), raises
  // the running call's stop and waits for it, whose answer is still posted. A call
  // still running after `grace` is stuck where no stop reaches it (a read in a system
  // call on a network disk that stopped answering): the window is gone by now, so the
  // process ends at once with status 0 (std::_Exit, after flushing the standard streams) instead of
  // hanging on.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues `call`; `answer` gets its outcome later on the main thread. Call from the
  // main thread.
  void submit(Call call, Answer answer);

 private:
  // The outcome one run gives to every read call that waited for it.
  struct SharedOutcome {
    commands::CommandReply reply;
  };
  struct Pending {
    Call call;
    std::string key;  // name and argument text for read calls; empty otherwise
    Answer answer;
    std::shared_ptr<SharedOutcome> shared;  // set when another run answers this call
  };

  void serve();
  commands::CommandReply run_call(const Call& call);
  void post_answer(Answer answer, commands::CommandReply reply);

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
