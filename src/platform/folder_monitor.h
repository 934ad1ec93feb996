// What each OS file (posix.cpp, win32.cpp) gives the portable FileWatch (watch.cpp):
// a thread that watches single folders, not their subfolders, and says which entry of
// a folder changed. Only the platform layer uses this header.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "base/result.h"

namespace tallowby::platform::detail {

struct FolderEvent {
  std::string folder;  // exactly as given to watch()
  // The entry of the folder that was created, written, removed or renamed; empty when
  // the folder itself was removed or moved, or when the system lost track of which
  // entries changed.
  std::string name;
  // Only the entry's attributes changed (permissions, owner, times), not what it holds
  // or where it is; the folder's own when `name` is empty. Readers cause such events
  // too, so they count only where the permissions or owner really differ.
  bool attributes = false;
};

class FolderMonitor {
 public:
  using Handler = std::function<void(const FolderEvent&)>;

  // Starts the monitor's own thread. `handler` runs on it, one event at a time. While
  // nothing changes in a watched folder the thread sleeps: no timer wakes it.
  static Result<std::unique_ptr<FolderMonitor>> start(Handler handler);

  // Stops watching and ends the thread; no handler runs once it returns.
  virtual ~FolderMonitor() = default;

  // Runs `job` on the monitor's thread and waits for it. Only there may watch() and
  // unwatch() be called (handlers already run there).
  virtual void call(const std::function<void()>& job) = 0;

  // Starts watching the entries of `folder`: watched, or absent when it is not a folder
  // that exists and can be read, or refused when it is one but the system can't watch
  // it (its watches are used up, a network share). Opening or reading an entry is not
  // a change; what alters an entry's content, size, name or existence is, and a change
  // of its attributes comes as such (FolderEvent::attributes).
  enum class Outcome { watched, absent, refused };
  virtual Outcome watch(const std::string& folder) = 0;
  virtual void unwatch(const std::string& folder) = 0;
};

// A job run on the monitor's thread while the caller waits: run() there, wait() in
// the caller, which then gets the job's exception, if any, since none may unwind
// through the system's frames on the monitor's side.
class CrossThreadCall {
 public:
  explicit CrossThreadCall(const std::function<void()>& job) : job_(job) {}
  void run() noexcept;
  void wait();

 private:
  const std::function<void()>& job_;
  std::exception_ptr failure_;
  std::promise<void> done_;
};

// How far up from a watched file's own folder (0) the OS half is asked to watch: up to
// `guarded`, each folder is also watched for being renamed or removed; above `highest`,
// nothing is watched, and a file none of whose folders up to there exists is looked at
// periodically instead.
struct WatchReach {
  std::size_t guarded;
  std::size_t highest;
};
WatchReach watch_reach();

// True when two entry names of a folder name the same entry on this OS (Windows
// compares them without regard to case).
bool same_entry_name(const std::string& a, const std::string& b);

// True for a character that separates the parts of a path on this OS.
bool is_path_separator(char c);

}  // namespace tallowby::platform::detail
