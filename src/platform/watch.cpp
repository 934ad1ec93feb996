// The portable half of FileWatch: which folder each watched file is watched through,
// and what an event in that folder means for it. The OS half, a thread that watches
// single folders, lives in posix.cpp and win32.cpp (detail::FolderMonitor).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_monitor.h"
#include "platform/platform.h"

namespace tallowby::platform {

namespace {

// The entry of `folder` that `path` names: the text after the folder and its
// separators ("/a/b" in "/a" gives "b", "C:\b" in "C:\" gives "b").
std::string entry_name(const std::string& folder, const std::string& path) {
  std::size_t start = folder.size();
  while (start < path.size() && detail::is_path_separator(path[start])) ++start;
  return path.substr(start);
}

// `folder` and every folder above it, the nearest first.
std::vector<std::string> folder_chain(const std::string& folder) {
  std::vector<std::string> chain{folder};
  while (auto parent = parent_folder(chain.back())) {
    if (parent->empty() || *parent == chain.back()) break;
    chain.push_back(*parent);
  }
  return chain;
}

// A settling bound for arming: each round probes the missing folders again in case
// one appeared before the watch above it took effect; a folder tree that keeps
// changing while it is armed is caught by the events that follow instead.
constexpr int kArmRounds = 8;

}  // namespace

void detail::CrossThreadCall::run() noexcept {
  try {
    job_();
  } catch (...) {
    failure_ = std::current_exception();
  }
  done_.set_value();
}

void detail::CrossThreadCall::wait() {
  done_.get_future().wait();
  if (failure_) std::rethrow_exception(failure_);
}

struct FileWatch::State {
  struct Target {
    std::string path;                 // as given
    std::vector<std::string> chain;   // its folder, then each folder above
    std::string name;                 // its entry in its folder
    std::optional<std::size_t> step;  // where in `chain` it is watched, none if nowhere
  };

  std::vector<Target> targets;
  Changed changed;
  // Every folder being watched -> how many targets are watched through it.
  std::map<std::string, int> users;
  // Last, so it is stopped first: its handler reaches everything above.
  std::unique_ptr<detail::FolderMonitor> monitor;

  const std::string* watched_folder(const Target& target) const {
    return target.step ? &target.chain[*target.step] : nullptr;
  }

  void release(Target& target) {
    if (const std::string* folder = watched_folder(target)) --users[*folder];
    target.step.reset();
  }

  // Watches each target through the nearest of its folders that exists, moving watches
  // down or up as folders appeared or went. With `report`, a target whose watch moved
  // is reported: its file may have come or gone with the folder.
  void arm(bool report) {
    for (int round = 0; round < kArmRounds; ++round) {
      std::set<std::string> moved;
      for (Target& target : targets) {
        std::optional<std::size_t> found;
        for (std::size_t step = 0; step < target.chain.size(); ++step) {
          const std::string& folder = target.chain[step];
          // A folder in `users` is being watched already, if only until this round ends.
          if (users.contains(folder) || monitor->watch(folder)) {
            found = step;
            break;
          }
        }
        if (found == target.step) continue;
        release(target);
        target.step = found;
        if (found) ++users[target.chain[*found]];
        moved.insert(target.path);
      }
      for (auto it = users.begin(); it != users.end();) {
        if (it->second > 0) {
          ++it;
          continue;
        }
        monitor->unwatch(it->first);
        it = users.erase(it);
      }
      if (report) {
        for (const std::string& path : moved) changed(path);
      }
      if (moved.empty()) break;
    }
  }

  void on_event(const detail::FolderEvent& event) {
    std::set<std::string> hits;
    bool rearm = false;
    for (Target& target : targets) {
      const std::string* folder = watched_folder(target);
      if (folder == nullptr || *folder != event.folder) continue;
      if (event.name.empty()) {
        // The folder itself went, or the system lost track: the target is looked at
        // afresh and counts as changed.
        release(target);
        hits.insert(target.path);
        rearm = true;
      } else if (*target.step == 0) {
        if (detail::same_entry_name(event.name, target.name)) hits.insert(target.path);
      } else if (detail::same_entry_name(event.name,
                                         entry_name(*folder, target.chain[*target.step - 1]))) {
        // The next folder down came or went: the watch may move.
        rearm = true;
      }
    }
    if (rearm) {
      if (event.name.empty() && users[event.folder] == 0) {
        monitor->unwatch(event.folder);
        users.erase(event.folder);
      }
      arm(true);
    }
    for (const std::string& path : hits) changed(path);
  }
};

FileWatch::FileWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatch::~FileWatch() {
  // Stopping the monitor first ends every report before the targets go.
  state_->monitor.reset();
}

Result<std::unique_ptr<FileWatch>> FileWatch::start(std::vector<std::string> paths,
                                                    Changed changed) {
  auto state = std::make_unique<State>();
  state->changed = std::move(changed);
  for (std::string& path : paths) {
    const auto folder = parent_folder(path);
    if (!folder || folder->empty()) continue;  // nothing to watch it through
    std::string name = entry_name(*folder, path);
    if (name.empty()) continue;
    state->targets.push_back(
        State::Target{std::move(path), folder_chain(*folder), std::move(name), std::nullopt});
  }
  State* raw = state.get();
  auto monitor = detail::FolderMonitor::start(
      [raw](const detail::FolderEvent& event) { raw->on_event(event); });
  if (!monitor.ok()) return Failure{monitor.error()};
  state->monitor = std::move(monitor).value();
  state->monitor->call([raw] { raw->arm(false); });
  return std::unique_ptr<FileWatch>(new FileWatch(std::move(state)));
}

}  // namespace tallowby::platform
