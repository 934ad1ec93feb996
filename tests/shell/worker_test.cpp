// The command worker: calls run one at a time in arrival order on a thread of their
// own, identical reads waiting together share one run, replies come back in call
// order on the thread that posted them. Slow commands are held at gates the test
// opens; nothing here waits on a clock to decide an outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "shell/fake_main.h"
#include "shell/worker.h"

namespace {

using tallowby::commands::CommandReply;
using tallowby::shell::Call;
using tallowby::shell::CommandWorker;

using tallowby::testing::FakeMain;
using tallowby::testing::Gate;

// The fake command table: records each run, replies "<name> run <n>", and holds a
// call named in `gates` until its gate opens (telling `started` it has begun).
struct FakeCommands {
  std::mutex mutex;
  std::vector<std::string> runs;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::function<void(const Call&)> on_start = [](const Call&) {};
  std::stop_token last_stop;  // the stop handed to the latest run

  CommandWorker::Execute execute() {
    return [this](const Call& call, std::stop_token stop) {
      if (running.fetch_add(1) != 0) overlapped = true;
      last_stop = stop;
      on_start(call);
      std::size_t number;
      {
        std::lock_guard lock(mutex);
        runs.push_back(call.name + (call.args.is_null() ? "" : call.args.dump()));
        number = runs.size();
      }
      running.fetch_sub(1);
      if (call.name == "throws") throw std::runtime_error("boom");
      return CommandReply{CommandReply::Kind::resolved,
                          "\"" + call.name + " run " + std::to_string(number) + "\"",
                          {}};
    };
  }
  // Holds the first call named `name` until `release` opens, opening `started` as it
  // begins.
  void hold_first(const std::string& name, Gate& started, Gate& release) {
    on_start = [name, &started, &release, held = false](const Call& c) mutable {
      if (held || c.name != name) return;
      held = true;
      started.open();
      release.wait();
    };
  }
  std::vector<std::string> ran() {
    std::lock_guard lock(mutex);
    return runs;
  }
};

struct Replies {
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;

  CommandWorker::ReplyTo reply_to(const std::string& label) {
    return [this, label](const CommandReply& reply) {
      texts.push_back(label + " -> " + reply.json);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

Call call(const std::string& name, nlohmann::json args = nullptr) {
  return Call{name, std::move(args)};
}

class CommandWorkerTest : public ::testing::Test {
 protected:
  std::unique_ptr<CommandWorker> start() {
    // A long grace: here every call ends when its test lets it.
    return std::make_unique<CommandWorker>(commands.execute(), main.poster(),
                                           std::chrono::minutes(1));
  }
  // A worker busy with a call named `name` (reply label `label`) until `release`
  // opens.
  std::unique_ptr<CommandWorker> start_busy(const std::string& name, const std::string& label) {
    commands.hold_first(name, started, release);
    auto worker = start();
    worker->submit(call(name), replies.reply_to(label));
    EXPECT_TRUE(started.wait());
    return worker;
  }

  FakeMain main;
  FakeCommands commands;
  Replies replies;
  Gate started, release;
};

TEST_F(CommandWorkerTest, RunsOneAtATimeInArrivalOrderAndRepliesOnThePostingThread) {
  auto worker = start();
  worker->submit(call("open_tool", {{"tool", "crm"}}), replies.reply_to("1"));
  worker->submit(call("get_summary"), replies.reply_to("2"));
  worker->submit(call("throws"), replies.reply_to("3"));
  worker->submit(call("open_url", {{"url", "https://a.test/"}}), replies.reply_to("4"));
  worker->submit(call("open_tool", {{"tool", "crm"}}), replies.reply_to("5"));
  ASSERT_TRUE(main.run(5));

  EXPECT_EQ(commands.ran(),
            (std::vector<std::string>{R"(open_tool{"tool":"crm"})", "get_summary", "throws",
                                      R"(open_url{"url":"https://a.test/"})",
                                      R"(open_tool{"tool":"crm"})"}));
  EXPECT_FALSE(commands.overlapped);
  // Calls that change things are never merged, even when identical.
  EXPECT_EQ(replies.texts,
            (std::vector<std::string>{R"(1 -> "open_tool run 1")", R"(2 -> "get_summary run 2")",
                                      R"(3 -> "the call failed: boom")", R"(4 -> "open_url run 4")",
                                      R"(5 -> "open_tool run 5")"}));
  for (const auto& thread : replies.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(CommandWorkerTest, IdenticalReadsWaitingTogetherShareOneRunAndKeepTheirPlaces) {
  auto worker = start_busy("hold", "hold");
  // While "hold" runs, a pile of loads and a tool start arrive.
  worker->submit(call("get_dashboard"), replies.reply_to("a"));
  worker->submit(call("get_dashboard"), replies.reply_to("b"));
  worker->submit(call("open_tool", {{"tool", "crm"}}), replies.reply_to("c"));
  worker->submit(call("get_dashboard"), replies.reply_to("d"));
  worker->submit(call("get_dashboard", {{"x", 1}}), replies.reply_to("e"));
  worker->submit(call("get_summary"), replies.reply_to("f"));
  worker->submit(call("get_summary"), replies.reply_to("g"));
  release.open();
  ASSERT_TRUE(main.run(8));

  EXPECT_EQ(commands.ran(),
            (std::vector<std::string>{"hold", "get_dashboard", R"(open_tool{"tool":"crm"})",
                                      R"(get_dashboard{"x":1})", "get_summary"}));
  EXPECT_EQ(replies.texts, (std::vector<std::string>{
                               R"(hold -> "hold run 1")", R"(a -> "get_dashboard run 2")",
                               R"(b -> "get_dashboard run 2")", R"(c -> "open_tool run 3")",
                               R"(d -> "get_dashboard run 2")", R"(e -> "get_dashboard run 4")",
                               R"(f -> "get_summary run 5")", R"(g -> "get_summary run 5")"}));
}

TEST_F(CommandWorkerTest, AReadArrivingWhileItsTwinRunsGetsAFreshRun) {
  auto worker = start_busy("get_summary", "a");
  worker->submit(call("get_summary"), replies.reply_to("b"));
  release.open();
  ASSERT_TRUE(main.run(2));
  EXPECT_EQ(replies.texts, (std::vector<std::string>{R"(a -> "get_summary run 1")",
                                                     R"(b -> "get_summary run 2")"}));
}

// Notes where and when the last copy of a ReplyTo is released, the way the window's
// replies release the engine's reply objects.
struct ReleaseProbe {
  ReleaseProbe(std::thread::id* released_on_in, Gate* released_in)
      : released_on(released_on_in), released(released_in) {}
  ReleaseProbe(const ReleaseProbe&) = delete;
  std::thread::id* released_on;
  Gate* released;
  ~ReleaseProbe() {
    *released_on = std::this_thread::get_id();
    released->open();
  }
};

TEST_F(CommandWorkerTest, ClosingWaitsForTheRunningCallAndDropsTheRestOnTheMainThread) {
  Gate dropped;
  std::thread::id dropped_on;
  auto worker = start_busy("hold", "hold");
  {
    auto probe = std::make_shared<ReleaseProbe>(&dropped_on, &dropped);
    worker->submit(call("get_summary"),
                   [probe, this](const CommandReply&) { replies.texts.push_back("late"); });
  }
  // "hold" ends only once closing has begun and dropped the waiting call.
  std::thread ender([&] {
    dropped.wait();
    release.open();
  });
  worker.reset();  // returns once "hold" has ended
  ender.join();

  EXPECT_EQ(commands.ran(), (std::vector<std::string>{"hold"}));
  EXPECT_EQ(dropped_on, std::this_thread::get_id());
  // The running call's reply is still posted; the dropped one never runs.
  EXPECT_EQ(main.waiting(), 1u);
  ASSERT_TRUE(main.run(1));
  EXPECT_EQ(replies.texts, (std::vector<std::string>{R"(hold -> "hold run 1")"}));
}

// Closing the window stops the running call at once (a snapshot read waiting for a
// tool's lock would otherwise hold the process for the whole wait).
TEST_F(CommandWorkerTest, ClosingStopsTheRunningCall) {
  commands.on_start = [this](const Call&) {
    started.open();
    // Gives up after a minute so that a stop never raised fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!commands.last_stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  auto worker = start();
  worker->submit(call("get_dashboard"), replies.reply_to("read"));
  ASSERT_TRUE(started.wait());
  worker.reset();
  EXPECT_TRUE(commands.last_stop.stop_requested());
  EXPECT_EQ(commands.ran(), (std::vector<std::string>{"get_dashboard"}));
}

// A call stuck where no stop reaches it (a system call on a dead network disk) does
// not keep the process once the window is gone: it ends at once, with status 0.
TEST_F(CommandWorkerTest, AStuckCallEndsTheProcessWhenClosing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  commands.on_start = [this](const Call&) {
    started.open();
    std::this_thread::sleep_for(std::chrono::minutes(1));  // ignores its stop
  };
  EXPECT_EXIT(
      {
        auto worker = std::make_unique<CommandWorker>(commands.execute(), main.poster(),
                                                      std::chrono::milliseconds(100));
        worker->submit(call("get_dashboard"), replies.reply_to("read"));
        started.wait();
        worker.reset();
        std::exit(1);  // reached only when closing waited the minute out
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
