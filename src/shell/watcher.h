// Keeps the page from going stale: watches where each tool's database and program
// live and says, once per burst of changes, that the dashboard should be read again.
// Engine-neutral: a web-view backend decides what to do on its main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace tallowby::shell {

// The files whose changes the page shows: each tool's database with its -journal and
// -wal as side files (a commit in either journal mode touches one of them), and each
// tool's program (installed or removed). Not -shm: readers write to it, the hub among
// them. Through links, where they lead.
struct WatchedTool {
  std::string key;
  std::vector<platform::FileWatch::File> files;
};
std::vector<WatchedTool> watched_tools();

class Watcher : public EventSource {
 public:
  // A burst ends once nothing has changed for `quiet`; a burst that goes on is still
  // reported every `longest`, so a tool that keeps writing never hides its changes.
  struct Timing {
    std::chrono::milliseconds quiet{250};
    std::chrono::milliseconds longest{1000};
  };
  // Called on the watcher's own thread, once per burst.
  using Changed = std::function<void()>;
  // Called with the keys of the tools (in registry order) some of whose files can't be
  // watched and are only looked at every `check_every`, whenever that set changes;
  // empty once every file is watched again. First called only when it isn't empty.
  using Slower = std::function<void(const std::vector<std::string>& tools)>;

  // Starts watching watched_tools(), as they are located now. Failure when the
  // platform can't watch files at all.
  static Result<std::unique_ptr<Watcher>> start(
      Changed changed, Timing timing, Slower slower = nullptr,
      std::chrono::milliseconds check_every = std::chrono::seconds(2));
  static Result<std::unique_ptr<Watcher>> start(Changed changed) {
    return start(changed, Timing{});
  }

  // Stops watching; no call of `changed` runs once it returns.
  ~Watcher() override;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  Watcher(Changed changed, Timing timing);
  void run();
  void note_change();

  Changed changed_;
  Timing timing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point first_;  // the burst's first change
  std::chrono::steady_clock::time_point last_;   // its latest change
  std::thread thread_;
  std::unique_ptr<platform::FileWatch> watch_;  // last: stopped first
};

// Services::start_events for the hub: a Watcher whose every burst sends the page the
// event "changed", and which sends "watching" with {"slower": [tool keys], "usual":
// "watch" or "look"} whenever the set of tools only looked at periodically changes;
// "usual" is "look" where the system never watches folders, so looking is no news. Where the
// platform can't watch files it starts nothing (nullptr), and the page still reads afresh on focus
// and on Refresh.
std::unique_ptr<EventSource> watch_tools(EventSender send);

}  // namespace tallowby::shell
