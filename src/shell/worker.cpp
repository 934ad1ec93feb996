#include "shell/worker.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace tallowby::shell {

namespace {

// Two read calls are the same call when name and argument text agree. Arguments that
// hold text no JSON writer accepts still get a key; a replaced character can only
// make two reads share a run, which is harmless for reads.
std::string read_key(const Call& call) {
  if (!commands::is_coalescable_read(call.name)) return {};
  return call.name + ' ' + call.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

CommandWorker::CommandWorker(Execute execute, PostToMain post, std::chrono::milliseconds grace)
    : execute_(std::move(execute)), post_(std::move(post)), grace_(grace), thread_([this] {
        serve();
        std::lock_guard lock(mutex_);
        served_ = true;
        ended_.notify_all();
      }) {}

CommandWorker::~CommandWorker() {
  // A running snapshot read is stopped: it ends at once, even waiting for a tool's
  // lock, and closes what it opened on its way out. A tool start or a store page
  // returns on its own within moments. The calls that have not started never run.
  std::deque<Pending> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  stop_.request_stop();
  wake_.notify_all();
  dropped.clear();  // here, on the main thread, with the ReplyTo they hold
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, grace_, [this] { return served_; })) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
  thread_.join();
}

void CommandWorker::submit(Call call, ReplyTo reply_to) {
  std::string key = read_key(call);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Pending{std::move(call), std::move(key), std::move(reply_to), nullptr});
  }
  wake_.notify_one();
}

void CommandWorker::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    if (next.shared_reply) {
      // An earlier run that started after this call arrived gave its reply. It is
      // still replied to in its own place, so replies keep the order of the calls.
      lock.unlock();
      post_reply(std::move(next.reply_to), *next.shared_reply);
      lock.lock();
      continue;
    }
    // Identical reads waiting now arrived before this run starts, so its fresh
    // snapshot is as new as any of them asked for: one run replies to them all.
    std::shared_ptr<commands::CommandReply> shared_reply;
    if (!next.key.empty()) {
      for (Pending& waiting : queue_) {
        if (waiting.shared_reply || waiting.key != next.key) continue;
        if (!shared_reply) shared_reply = std::make_shared<commands::CommandReply>();
        waiting.shared_reply = shared_reply;
      }
    }
    lock.unlock();
    commands::CommandReply reply = run_call(next.call);
    // Only this thread reads the shared reply, and only after this write.
    if (shared_reply) *shared_reply = reply;
    post_reply(std::move(next.reply_to), std::move(reply));
    lock.lock();
  }
}

commands::CommandReply CommandWorker::run_call(const Call& call) {
  // Nothing may leave the worker thread by unwinding: a call that throws still gets
  // its one reply.
  try {
    return execute_(call, stop_.get_token());
  } catch (const std::exception& error) {
    return commands::refusal(thrown_refusal_text(error.what()));
  } catch (...) {
    return commands::refusal(thrown_refusal_text(nullptr));
  }
}

void CommandWorker::post_reply(ReplyTo reply_to, commands::CommandReply reply) {
  post_([reply_to = std::move(reply_to), reply = std::move(reply)] { reply_to(reply); });
}

}  // namespace tallowby::shell
