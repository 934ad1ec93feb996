// Stand-ins for the parts of a window the engine-neutral shell meets: its main loop,
// and a one-shot flag for holding a command until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/worker.h"

namespace tallowby::testing {

// Far beyond any honest wait; only a broken shell gets there.
constexpr auto kStuck = std::chrono::seconds(20);

// A one-shot flag one thread waits on and another opens.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kStuck, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Stands in for the window's main loop: posted tasks wait here until the test's
// thread runs them.
class FakeMain {
 public:
  shell::CommandWorker::PostToMain poster() {
    return [this](std::function<void()> task) {
      {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
      }
      posted_.notify_all();
    };
  }
  // Runs posted tasks on this thread until `count` have run; false if they never came.
  bool run(std::size_t count) {
    for (std::size_t done = 0; done < count; ++done) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_for(lock, kStuck, [this] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tallowby::testing
