#include "shell/watcher.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "suite/registry.h"

namespace tallowby::shell {

std::vector<WatchedTool> watched_tools() {
  std::vector<WatchedTool> watched;
  const auto data = suite::data_folder();
  for (const suite::ToolInfo& tool : suite::tools()) {
    WatchedTool entry{std::string(tool.key), {}};
    if (data.ok()) {
      if (auto db = suite::tool_db_path(data.value(), tool.key)) {
        entry.files.push_back(platform::FileWatch::File{*db, {"-journal", "-wal"}});
      }
    }
    if (auto program = suite::tool_program_path(tool.key)) {
      entry.files.push_back(platform::FileWatch::File{*program});
    }
    watched.push_back(std::move(entry));
  }
  return watched;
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

Result<std::unique_ptr<Watcher>> Watcher::start(Changed changed, Timing timing, Slower slower,
                                                std::chrono::milliseconds check_every) {
  std::unique_ptr<Watcher> watcher(new Watcher(std::move(changed), timing));
  Watcher* raw = watcher.get();
  const std::vector<WatchedTool> tools = watched_tools();
  std::vector<platform::FileWatch::File> files;
  // Which tool each watched path (side files included) belongs to.
  std::map<std::string, std::string> owner;
  for (const WatchedTool& tool : tools) {
    for (const platform::FileWatch::File& file : tool.files) {
      owner[file.path] = tool.key;
      for (const std::string& suffix : file.side_suffixes) owner[file.path + suffix] = tool.key;
      files.push_back(file);
    }
  }
  platform::FileWatch::Options options;
  options.check_every = check_every;
  if (slower) {
    options.slower = [slower = std::move(slower), owner, tools, told = std::vector<std::string>()](
                         const std::vector<std::string>& paths) mutable {
      std::vector<std::string> keys;
      for (const WatchedTool& tool : tools) {
        const bool slow = std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
          const auto found = owner.find(path);
          return found != owner.end() && found->second == tool.key;
        });
        if (slow) keys.push_back(tool.key);
      }
      if (keys == told) return;
      told = keys;
      slower(keys);
    };
  }
  auto watch = platform::FileWatch::start(
      std::move(files),
      [raw](const std::string& path) {
        if (is_hub_side_effect(path)) return;
        raw->note_change();
      },
      std::move(options));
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
  // Where the system never watches folders (Windows) a periodic look is the usual way,
  // not news: "usual" lets the page keep quiet about it.
  const char* usual = platform::can_watch_folders() ? "watch" : "look";
  auto watcher =
      Watcher::start([send] { send(kChangedEvent, std::nullopt); }, Watcher::Timing{},
                     [send, usual](const std::vector<std::string>& tools) {
                       send(kWatchingEvent, nlohmann::json{{"slower", tools}, {"usual", usual}});
                     });
  if (!watcher.ok()) return nullptr;
  return std::move(watcher).value();
}

}  // namespace tallowby::shell
