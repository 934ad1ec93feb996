#include "shell/watcher.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "suite/registry.h"

namespace tallowby::shell {

std::vector<std::string> watched_files() {
  std::vector<std::string> files;
  const auto data = suite::data_folder();
  for (const suite::ToolInfo& tool : suite::tools()) {
    if (data.ok()) {
      if (auto db = suite::tool_db_path(data.value(), tool.key)) {
        for (const char* suffix : {"", "-journal", "-wal"}) files.push_back(*db + suffix);
      }
    }
    if (auto program = suite::tool_exe_path(tool.key)) files.push_back(*program);
  }
  return files;
}

namespace {

constexpr std::string_view kWalSuffix = "-wal";

// The hub's own read-only opens touch one of the watched files: SQLite opening a
// database in WAL mode whose -wal is not there creates an empty one, and the last
// connection to close removes it again. An empty or missing -wal holds no commit (a
// tool's commit writes its pages into it, and a checkpoint that empties it writes the
// database file, which is watched too), so such a report is no change.
bool is_hub_side_effect(const std::string& path) {
  if (!path.ends_with(kWalSuffix)) return false;
  return platform::file_size(path).value_or(0) == 0;
}

}  // namespace

Watcher::Watcher(Changed changed, Timing timing)
    : changed_(std::move(changed)), timing_(timing), thread_([this] { run(); }) {}

Watcher::~Watcher() {
  // The file watch first, so no change arrives while the thread ends.
  watch_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Result<std::unique_ptr<Watcher>> Watcher::start(Changed changed, Timing timing) {
  std::unique_ptr<Watcher> watcher(new Watcher(std::move(changed), timing));
  Watcher* raw = watcher.get();
  auto watch = platform::FileWatch::start(watched_files(), [raw](const std::string& path) {
    if (is_hub_side_effect(path)) return;
    raw->note_change();
  });
  if (!watch.ok()) return Failure{watch.error()};
  watcher->watch_ = std::move(watch).value();
  return watcher;
}

void Watcher::note_change() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (!pending_) first_ = now;
    pending_ = true;
    last_ = now;
  }
  wake_.notify_all();
}

void Watcher::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    // Asleep with no deadline until something changes: nothing runs while all is quiet.
    wake_.wait(lock, [this] { return stopping_ || pending_; });
    if (stopping_) return;
    // Then wait for the burst to end, or for it to have gone on long enough.
    while (true) {
      const auto due = std::min(last_ + timing_.quiet, first_ + timing_.longest);
      if (std::chrono::steady_clock::now() >= due) break;
      wake_.wait_until(lock, due);
      if (stopping_) return;
    }
    pending_ = false;
    lock.unlock();
    changed_();
    lock.lock();
  }
}

std::unique_ptr<EventSource> watch_tools(EventSender send) {
  auto watcher = Watcher::start([send = std::move(send)] { send(kChangedEvent, std::nullopt); });
  if (!watcher.ok()) return nullptr;
  return std::move(watcher).value();
}

}  // namespace tallowby::shell
