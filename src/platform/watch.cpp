// The portable half of FileWatch: which folders each watched file is watched through,
// what an event in one of them means for it, where links lead, and the periodic look
// that stands in where no watch can be placed. The OS half, a thread that watches
// single folders, lives in posix.cpp and win32.cpp (detail::FolderMonitor).
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/folder_monitor.h"
#include "platform/platform.h"

namespace tallowby::platform {

namespace {

using Outcome = detail::FolderMonitor::Outcome;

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

// Whether two looks at one path allow the same reading: what is there, its permission
// bits and its owner. Its times and size are left out: a reader can touch the times,
// and a write comes as an event of its own.
bool same_access(const FileLook& a, const FileLook& b) {
  return a.kind == b.kind && a.mode == b.mode && a.owner == b.owner && a.group == b.group;
}

bool watches_refused_for_test() {
  const auto flag = environment(kRefuseWatchesVariable);
  return flag && !flag->empty() && path_exists(*flag);
}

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
    std::string report;               // the path given, which is what is reported
    std::string path;                 // the path watched: the one given, or where it leads
    std::vector<std::string> chain;   // its folder, then each folder above
    std::string name;                 // its entry in its folder
    std::optional<std::size_t> step;  // where in `chain` it is watched, none if nowhere
    std::vector<std::string> held;    // the folders watched for it: chain[step], guards
    bool slow = false;                // no watch could be placed: looked at periodically
    FileLook last_look;               // while slow: what the last look saw
  };

  std::vector<File> files;
  std::vector<Target> targets;  // one per given path, then one per path a link leads to
  std::size_t given = 0;        // how many of `targets` are the paths given
  Changed changed;
  Options options;
  std::vector<std::string> slow_reported;  // what `slower` last heard
  // Every folder being watched -> how many targets hold it.
  std::map<std::string, int> users;
  // What each watched file and each folder on the way last allowed (same_access), so an
  // attribute event counts only where permissions or owner really changed.
  std::map<std::string, FileLook> access_seen;

  // The periodic look's thread, asleep without a deadline while no target is slow.
  std::mutex check_mutex;
  std::condition_variable check_wake;
  bool any_slow = false;
  bool stopping = false;
  std::thread checker;

  // Set on the monitor's thread as the watch stops: events still coming in while the
  // monitor winds down are dropped.
  bool stopped = false;

  // Last, so it is stopped first: its handler reaches everything above.
  std::unique_ptr<detail::FolderMonitor> monitor;

  static std::optional<Target> target_for(std::string report, std::string path) {
    const auto folder = parent_folder(path);
    if (!folder || folder->empty()) return std::nullopt;  // nothing to watch it through
    std::string name = entry_name(*folder, path);
    if (name.empty()) return std::nullopt;
    Target target;
    target.report = std::move(report);
    target.path = std::move(path);
    target.chain = folder_chain(*folder);
    target.name = std::move(name);
    return target;
  }

  // The given targets, each file and its side files.
  void add_given() {
    for (const File& file : files) {
      for (std::size_t i = 0; i <= file.side_suffixes.size(); ++i) {
        const std::string path = i == 0 ? file.path : file.path + file.side_suffixes[i - 1];
        if (auto target = target_for(path, path)) targets.push_back(std::move(*target));
      }
    }
    given = targets.size();
  }

  // Where each file leads through links, with its side files beside that. Paths that
  // lead where they are go without a second target.
  std::vector<std::pair<std::string, std::string>> led_to() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const File& file : files) {
      const auto resolved = resolved_path(file.path);
      if (!resolved || *resolved == file.path) continue;
      pairs.emplace_back(file.path, *resolved);
      for (const std::string& suffix : file.side_suffixes) {
        pairs.emplace_back(file.path + suffix, *resolved + suffix);
      }
    }
    return pairs;
  }

  // Works out again where links lead; true when that changed (and the targets with it).
  bool follow_links() {
    const auto pairs = led_to();
    bool same = pairs.size() == targets.size() - given;
    for (std::size_t i = 0; same && i < pairs.size(); ++i) {
      same =
          targets[given + i].report == pairs[i].first && targets[given + i].path == pairs[i].second;
    }
    if (same) return false;
    for (std::size_t i = given; i < targets.size(); ++i) release(targets[i]);
    targets.resize(given);
    for (const auto& [report, path] : pairs) {
      if (auto target = target_for(report, path)) targets.push_back(std::move(*target));
    }
    return true;
  }

  void release(Target& target) {
    for (const std::string& folder : target.held) --users[folder];
    target.held.clear();
    target.step.reset();
  }

  // Stops watching the folders no target holds any more.
  void sweep() {
    for (auto it = users.begin(); it != users.end();) {
      if (it->second > 0) {
        ++it;
        continue;
      }
      monitor->unwatch(it->first);
      it = users.erase(it);
    }
  }

  Outcome watch(const std::string& folder) {
    // A folder in `users` is being watched already, if only until this round ends.
    if (users.contains(folder)) return Outcome::watched;
    if (watches_refused_for_test()) {
      return path_kind(folder) == PathKind::folder ? Outcome::refused : Outcome::absent;
    }
    return monitor->watch(folder);
  }

  // Where `target` can be watched now: the nearest of its folders that exists, and the
  // guarded ones above it. Slow when one that exists can't be watched, or when none
  // exists as high up as this OS watches.
  void place(Target& target, std::optional<std::size_t>& step, std::vector<std::string>& held,
             bool& slow) {
    const detail::WatchReach reach = detail::watch_reach();
    const std::size_t top = target.chain.size() - 1;
    step.reset();
    held.clear();
    slow = false;
    for (std::size_t at = 0; at <= top && at <= reach.highest; ++at) {
      const Outcome outcome = watch(target.chain[at]);
      if (outcome == Outcome::absent) continue;
      if (outcome == Outcome::refused) break;
      step = at;
      held.push_back(target.chain[at]);
      ++users[target.chain[at]];
      const std::size_t last_guard = std::min(top, reach.guarded);
      for (std::size_t above = at + 1; above <= last_guard; ++above) {
        if (watch(target.chain[above]) != Outcome::watched) break;
        held.push_back(target.chain[above]);
        ++users[target.chain[above]];
      }
      // Every guard must be in place: a rename further up would go unseen otherwise.
      if (held.size() == 1 + (last_guard > at ? last_guard - at : 0)) return;
      break;
    }
    for (const std::string& folder : held) --users[folder];
    step.reset();
    held.clear();
    slow = true;
  }

  // Watches each target through the nearest of its folders that exists, moving watches
  // down or up as folders appeared or went. With `report`, a target whose watch moved
  // is reported: its file may have come or gone with the folder.
  void arm(bool report) {
    for (int round = 0; round < kArmRounds; ++round) {
      std::set<std::string> moved;
      for (Target& target : targets) {
        std::optional<std::size_t> step;
        std::vector<std::string> held;
        bool slow = false;
        place(target, step, held, slow);
        const bool same = step == target.step && held == target.held && slow == target.slow;
        for (const std::string& folder : target.held) --users[folder];
        target.step = step;
        target.held = std::move(held);
        if (slow && !target.slow) target.last_look = look_at(target.path);
        target.slow = slow;
        if (!same) moved.insert(target.report);
        remember_access(target);
      }
      sweep();
      if (report) {
        for (const std::string& path : moved) changed(path);
      }
      if (moved.empty()) break;
    }
    tell_slower();
  }

  // Tells `slower` which given paths are only looked at now, when that changed, and
  // wakes or quiets the periodic look.
  void tell_slower() {
    std::vector<std::string> slow;
    for (const Target& target : targets) {
      if (target.slow && std::find(slow.begin(), slow.end(), target.report) == slow.end()) {
        slow.push_back(target.report);
      }
    }
    // In the order given.
    std::vector<std::string> ordered;
    for (std::size_t i = 0; i < given; ++i) {
      if (std::find(slow.begin(), slow.end(), targets[i].report) != slow.end()) {
        ordered.push_back(targets[i].report);
      }
    }
    {
      std::lock_guard lock(check_mutex);
      any_slow = !ordered.empty();
    }
    check_wake.notify_all();
    if (ordered == slow_reported) return;
    slow_reported = ordered;
    if (options.slower) options.slower(slow_reported);
  }

  // The paths whose permissions decide whether `target` can be read and whose
  // attribute events reach a watch of it: the file, and its folders up to the highest
  // one watched for it.
  std::vector<std::string> access_paths(const Target& target) const {
    std::vector<std::string> paths{target.path};
    if (!target.step) return paths;
    const std::size_t highest = *target.step + target.held.size() - 1;
    for (std::size_t at = 0; at <= highest && at < target.chain.size(); ++at) {
      paths.push_back(target.chain[at]);
    }
    return paths;
  }

  void remember_access(const Target& target) {
    for (const std::string& path : access_paths(target)) {
      if (!access_seen.contains(path)) access_seen.emplace(path, look_at(path));
    }
  }

  // An attribute event: a target counts as changed when the permissions or owner of
  // the file or of a folder on its way differ from what was last seen. A folder's
  // change also moves watches: one that can't be read any more, or can again, is
  // watched from above or from itself.
  void on_attributes(const detail::FolderEvent& event) {
    std::map<std::string, bool> differs;  // each path looked at once per event
    auto changed_access = [&](const std::string& path) {
      if (const auto known = differs.find(path); known != differs.end()) return known->second;
      const FileLook now = look_at(path);
      auto [seen, added] = access_seen.try_emplace(path, now);
      const bool result = added || !same_access(seen->second, now);
      seen->second = now;
      differs.emplace(path, result);
      return result;
    };
    std::set<std::string> hits;
    bool rearm = false;
    for (Target& target : targets) {
      if (!target.step) continue;
      const auto at = std::find(target.chain.begin() + static_cast<std::ptrdiff_t>(*target.step),
                                target.chain.end(), event.folder);
      if (at == target.chain.end()) continue;
      const auto index = static_cast<std::size_t>(at - target.chain.begin());
      if (std::find(target.held.begin(), target.held.end(), event.folder) == target.held.end()) {
        continue;
      }
      std::string path;
      if (event.name.empty()) {
        path = event.folder;
      } else if (index == 0 && detail::same_entry_name(event.name, target.name)) {
        path = target.path;
      } else if (index > 0 && detail::same_entry_name(
                                  event.name, entry_name(event.folder, target.chain[index - 1]))) {
        path = target.chain[index - 1];
      } else {
        continue;
      }
      if (!changed_access(path)) continue;
      hits.insert(target.report);
      rearm = rearm || path != target.path;
    }
    if (rearm) arm(true);
    for (const std::string& path : hits) changed(path);
  }

  // After a change: links on the way may lead elsewhere now.
  void refollow() {
    if (follow_links()) arm(true);
  }

  void on_event(const detail::FolderEvent& event) {
    if (stopped) return;
    if (event.attributes) {
      on_attributes(event);
      return;
    }
    std::set<std::string> hits;
    bool rearm = false;
    for (Target& target : targets) {
      if (!target.step) continue;
      const std::size_t step = *target.step;
      const auto at = std::find(target.chain.begin() + static_cast<std::ptrdiff_t>(step),
                                target.chain.end(), event.folder);
      if (at == target.chain.end()) continue;
      const auto index = static_cast<std::size_t>(at - target.chain.begin());
      if (index > step &&
          std::find(target.held.begin(), target.held.end(), event.folder) == target.held.end()) {
        continue;
      }
      if (event.name.empty()) {
        // The folder itself went, or the system lost track: the target is looked at
        // afresh and counts as changed.
        release(target);
        hits.insert(target.report);
        rearm = true;
      } else if (index == 0) {
        if (detail::same_entry_name(event.name, target.name)) hits.insert(target.report);
      } else if (detail::same_entry_name(event.name,
                                         entry_name(event.folder, target.chain[index - 1]))) {
        if (index == step) {
          // The next folder down came or went: the watch may move.
          rearm = true;
        } else {
          // A folder on the way was renamed or removed, or another put in its place:
          // the path leads elsewhere now.
          release(target);
          hits.insert(target.report);
          rearm = true;
        }
      }
    }
    if (event.name.empty() && users.contains(event.folder) && users[event.folder] == 0) {
      monitor->unwatch(event.folder);
      users.erase(event.folder);
    }
    if (rearm) {
      sweep();
      arm(true);
    }
    // A file that came, went or was written is seen afresh, so that only a later change
    // of its permissions or owner counts as one.
    for (const Target& target : targets) {
      if (hits.contains(target.report))
        access_seen.insert_or_assign(target.path, look_at(target.path));
    }
    for (const std::string& path : hits) changed(path);
    if (!hits.empty() || rearm) refollow();
  }

  // The periodic look, on the monitor's thread: watches are tried again, and the files
  // still without one are looked at.
  void check() {
    if (stopped) return;
    follow_links();
    arm(true);
    std::set<std::string> hits;
    for (Target& target : targets) {
      if (!target.slow) continue;
      const FileLook look = look_at(target.path);
      if (look == target.last_look) continue;
      target.last_look = look;
      hits.insert(target.report);
    }
    for (const std::string& path : hits) changed(path);
  }

  void run_checks() {
    std::unique_lock lock(check_mutex);
    while (true) {
      check_wake.wait(lock, [this] { return stopping || any_slow; });
      if (stopping) return;
      if (check_wake.wait_for(lock, options.check_every, [this] { return stopping; })) return;
      if (!any_slow) continue;
      lock.unlock();
      monitor->call([this] { check(); });
      lock.lock();
    }
  }
};

FileWatch::FileWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatch::~FileWatch() {
  {
    std::lock_guard lock(state_->check_mutex);
    state_->stopping = true;
  }
  state_->check_wake.notify_all();
  if (state_->checker.joinable()) state_->checker.join();
  // Then no event is acted on (the monitor's pointer is gone while it winds down), and
  // stopping the monitor ends every report before the targets go.
  State* state = state_.get();
  state_->monitor->call([state] { state->stopped = true; });
  state_->monitor.reset();
}

Result<std::unique_ptr<FileWatch>> FileWatch::start(std::vector<File> files, Changed changed,
                                                    Options options) {
  auto state = std::make_unique<State>();
  state->files = std::move(files);
  state->changed = std::move(changed);
  state->options = std::move(options);
  state->add_given();
  State* raw = state.get();
  auto monitor = detail::FolderMonitor::start(
      [raw](const detail::FolderEvent& event) { raw->on_event(event); });
  if (!monitor.ok()) return Failure{monitor.error()};
  state->monitor = std::move(monitor).value();
  state->monitor->call([raw] {
    raw->follow_links();
    raw->arm(false);
  });
  try {
    state->checker = std::thread([raw] { raw->run_checks(); });
  } catch (const std::system_error& error) {
    return Failure{std::string("cannot start the watch's checks: ") + error.what()};
  }
  return std::unique_ptr<FileWatch>(new FileWatch(std::move(state)));
}

Result<std::unique_ptr<FileWatch>> FileWatch::start(std::vector<std::string> paths,
                                                    Changed changed) {
  std::vector<File> files;
  for (std::string& path : paths) files.push_back(File{std::move(path)});
  return start(std::move(files), std::move(changed), Options{});
}

}  // namespace tallowby::platform
