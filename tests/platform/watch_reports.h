// What the FileWatch tests share: a record of reports, and changes made one event
// at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tallowby::platform::watch_testing {

namespace fs = std::filesystem;

inline fs::path native(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

// Every path a watch reports, in order.
class Reports {
 public:
  FileWatch::Changed recorder() {
    return [this](const std::string& path) {
      std::lock_guard lock(mutex_);
      seen_.push_back(path);
      arrived_.notify_all();
    };
  }

  // Waits until `path` has been reported; the limit is a safety bound far above the
  // time a report takes. Returns what was reported before it, and forgets both.
  std::optional<std::vector<std::string>> wait_for(const std::string& path) {
    std::unique_lock lock(mutex_);
    std::vector<std::string>::iterator found;
    const bool seen = arrived_.wait_for(lock, std::chrono::seconds(20), [&] {
      found = std::find(seen_.begin(), seen_.end(), path);
      return found != seen_.end();
    });
    if (!seen) return std::nullopt;
    std::vector<std::string> before(seen_.begin(), found);
    seen_.erase(seen_.begin(), found + 1);
    return before;
  }

  // Waits for `path` and checks that nothing else came before it.
  void expect_only(const std::string& path, const std::string& what) {
    const auto before = wait_for(path);
    ASSERT_TRUE(before.has_value()) << what << ": " << path << " was not reported";
    EXPECT_TRUE(before->empty()) << what << ": " << before->front() << " was reported first";
  }

  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> seen_;
};

// One write each, so each change is one event: a watch may fold several quick
// changes to one file into a report now and one shortly after.
inline void append(const std::string& path, const std::string& text) {
  std::ofstream out(native(path), std::ios::binary | std::ios::app);
  out << text;
}

inline void touch(const std::string& path) {
  std::ofstream out(native(path), std::ios::binary | std::ios::app);
}

// Lets the reports of folders appearing or going come in before the next step, so a
// late one is not taken for the next step's. Not a timing requirement.
inline void settle(Reports& reports) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  reports.forget();
}

}  // namespace tallowby::platform::watch_testing
