#include "snapshot/bounds.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <utility>

namespace tallowby::snapshot {

namespace {

// How many SQLite virtual-machine steps pass between two looks at the clock and the
// stop: a few microseconds of work, so both are kept closely at no measurable cost.
constexpr int kStepsPerCheck = 1000;

// Waits as long as `duration`, or less when `stop` is raised meanwhile.
void sleep_unless_stopped(std::chrono::nanoseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any raised;
  std::unique_lock lock(mutex);
  raised.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

StatementBound::StatementBound(sqlite3* connection, std::chrono::milliseconds bound,
                               std::stop_token stop)
    : connection_(connection), bound_(bound), stop_(std::move(stop)) {
  sqlite3_progress_handler(connection_, kStepsPerCheck, &StatementBound::check, this);
}

StatementBound::~StatementBound() {
  sqlite3_progress_handler(connection_, 0, nullptr, nullptr);
}

int StatementBound::check(void* raw) noexcept {
  auto* self = static_cast<StatementBound*>(raw);
  if (self->stop_.stop_requested()) return 1;  // 1 interrupts the statement
  const auto now = std::chrono::steady_clock::now();
  if (!self->started_) {
    self->started_ = now;
    return 0;
  }
  return now - *self->started_ > self->bound_ ? 1 : 0;
}

LockWait::LockWait(std::chrono::milliseconds budget, std::stop_token stop)
    : left_(budget), stop_(std::move(stop)) {}

int LockWait::attach(sqlite3* connection) {
  return sqlite3_busy_handler(connection, &LockWait::wait, this);
}

int LockWait::wait(void* raw, int attempt) noexcept {
  auto* self = static_cast<LockWait*>(raw);
  // 0 gives up (the statement fails with SQLITE_BUSY), 1 tries the lock again.
  if (self->stop_.stop_requested() || self->left_ <= std::chrono::nanoseconds::zero()) return 0;
  // Short steps first, so a lock held for a moment costs a moment; SQLite's own busy
  // timeout uses the same steps.
  constexpr int kStepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kLastStep = static_cast<int>(std::size(kStepsMs)) - 1;
  const std::chrono::nanoseconds step = std::min<std::chrono::nanoseconds>(
      std::chrono::milliseconds(kStepsMs[std::clamp(attempt, 0, kLastStep)]), self->left_);
  const auto started = std::chrono::steady_clock::now();
  try {
    sleep_unless_stopped(step, self->stop_);
  } catch (...) {
    return 0;  // no thread primitives to wait with: give up rather than spin
  }
  self->left_ -= std::chrono::steady_clock::now() - started;
  return self->stop_.stop_requested() ? 0 : 1;
}

}  // namespace tallowby::snapshot
