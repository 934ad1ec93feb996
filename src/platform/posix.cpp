// POSIX (Linux) implementation of the platform services.
#include <dlfcn.h>
#include <fcntl.h>
// Only GIO's types and declarations: the library itself is loaded when a default
// handler is really asked for (see open_with_default_handler).
#include <gio/gio.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/folder_monitor.h"
#include "platform/platform.h"

extern char** environ;

namespace tallowby::platform {

namespace {

bool is_absolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

// Locations are handled as text everywhere else (JSON, SQLite), so a value that is
// not valid UTF-8 can't name the folder; it is said, naming the variable, rather than
// replaced by another folder where the user's data isn't. A relative value (HOME
// included) counts as not set, as the XDG rules say: it would name a folder below
// whatever the current folder happens to be.
Result<std::optional<std::string>> user_folder(const char* variable, const char* below_home) {
  if (auto value = environment(variable); value && is_absolute(*value)) {
    if (!base::is_valid_utf8(*value)) return Failure{std::string(variable) + " is not valid UTF-8"};
    return value;
  }
  auto home = environment("HOME");
  if (!home || !is_absolute(*home)) return std::optional<std::string>();
  if (!base::is_valid_utf8(*home)) return Failure{"HOME is not valid UTF-8"};
  return std::optional<std::string>(join_path(*home, below_home));
}

// Waits for one started program so that it never lingers as a zombie. Each start gets
// its own small detached thread waiting on exactly that pid: unlike a SIGCHLD handler
// or waitpid(-1) this never steals the exit status of a child someone else (GLib,
// WebKit) started, and unlike a GLib child watch it needs no running main loop, so
// tallowby-cli behaves the same as the window.
void* reap_child(void* raw_pid) {
  const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(raw_pid));
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// A posix_spawn attribute or file-action object, destroyed when it goes out of scope.
template <class T, int (*kInit)(T*), int (*kDestroy)(T*)>
struct SpawnObject {
  T value;
  int init_error;
  SpawnObject() : init_error(kInit(&value)) {}
  ~SpawnObject() {
    if (init_error == 0) kDestroy(&value);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
};
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, &::posix_spawnattr_init, &::posix_spawnattr_destroy>;
using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, &::posix_spawn_file_actions_init,
                                     &::posix_spawn_file_actions_destroy>;

// Someone may be waiting for the other end of a pipe or a socket to close
// (`tallowby-cli call open_tool ... | cat`, a script reading its output, an ssh
// session), and a tool holding it would keep them waiting until the user closes it.
bool is_pipe_or_socket(int descriptor) {
  struct stat metadata;
  return ::fstat(descriptor, &metadata) == 0 &&
         (S_ISFIFO(metadata.st_mode) || S_ISSOCK(metadata.st_mode));
}

struct ThreadAttributes {
  pthread_attr_t value;
  int init_error;
  ThreadAttributes() : init_error(::pthread_attr_init(&value)) {}
  ~ThreadAttributes() {
    if (init_error == 0) ::pthread_attr_destroy(&value);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
};

void reap_in_background(pid_t pid) {
  ThreadAttributes attributes;
  if (attributes.init_error != 0) return;
  ::pthread_attr_setdetachstate(&attributes.value, PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(&attributes.value, 64 * 1024);
  pthread_t thread;
  // If no thread can be made the tool still runs; it only stays a zombie until the
  // hub exits, which is better than failing a start that already happened.
  ::pthread_create(&thread, &attributes.value, &reap_child,
                   reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
}

struct ThreadJob {
  const std::function<void()>* job;
  std::string name;
  std::exception_ptr failure;
};

// strerror_r comes in two shapes: the XSI one returns a status and fills the buffer,
// the GNU one returns the message (which may or may not be the buffer).
[[maybe_unused]] const char* strerror_result(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerror_result(const char* message, const char*) {
  return message;
}

// GIO, opened on first use. Most runs (tallowby-cli summary, every snapshot) never
// open an address or watch a file, so they don't pay for loading GIO, GObject and
// GLib; the window already has them loaded through GTK, where this only takes another
// reference. Every function is looked up by name, so the declarations in GIO's headers
// give each pointer its exact type.
class GioLibrary {
 public:
  static const GioLibrary& instance() {
    static const GioLibrary library;  // thread-safe first use
    return library;
  }

  ~GioLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  GioLibrary(const GioLibrary&) = delete;
  GioLibrary& operator=(const GioLibrary&) = delete;

  bool ready() const { return load_error_.empty(); }
  const std::string& load_error() const { return load_error_; }

  // The default handler.
  decltype(&g_app_info_launch_default_for_uri) launch_default_for_uri = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  // Folder monitors and the main loop that delivers their events.
  decltype(&g_main_context_new) main_context_new = nullptr;
  decltype(&g_main_context_unref) main_context_unref = nullptr;
  decltype(&g_main_context_push_thread_default) push_thread_default = nullptr;
  decltype(&g_main_context_pop_thread_default) pop_thread_default = nullptr;
  decltype(&g_main_context_invoke) main_context_invoke = nullptr;
  decltype(&g_main_loop_new) main_loop_new = nullptr;
  decltype(&g_main_loop_run) main_loop_run = nullptr;
  decltype(&g_main_loop_quit) main_loop_quit = nullptr;
  decltype(&g_main_loop_unref) main_loop_unref = nullptr;
  decltype(&g_file_new_for_path) file_new_for_path = nullptr;
  decltype(&g_file_monitor_directory) file_monitor_directory = nullptr;
  decltype(&g_file_monitor_cancel) file_monitor_cancel = nullptr;
  decltype(&g_file_monitor_set_rate_limit) file_monitor_set_rate_limit = nullptr;
  decltype(&g_file_equal) file_equal = nullptr;
  decltype(&g_file_has_parent) file_has_parent = nullptr;
  decltype(&g_file_get_basename) file_get_basename = nullptr;
  decltype(&g_signal_connect_data) signal_connect_data = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_free) free = nullptr;

 private:
  static constexpr const char* kLibraryName = "libgio-2.0.so.0";

  template <class Function>
  void bind(Function& function, const char* name) {
    function = reinterpret_cast<Function>(::dlsym(handle_, name));
    if (function == nullptr && load_error_.empty()) {
      load_error_ = std::string(kLibraryName) + " lacks " + name;
    }
  }

  // GLib's type system can't be unloaded, so the library stays mapped for good.
  GioLibrary() : handle_(::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (handle_ == nullptr) {
      const char* reason = ::dlerror();
      load_error_ = std::string(kLibraryName) + " could not be loaded" +
                    (reason != nullptr ? std::string(": ") + reason : std::string());
      return;
    }
    // A handle's lookups reach the libraries it depends on, GLib and GObject too.
    bind(launch_default_for_uri, "g_app_info_launch_default_for_uri");
    bind(error_free, "g_error_free");
    bind(main_context_new, "g_main_context_new");
    bind(main_context_unref, "g_main_context_unref");
    bind(push_thread_default, "g_main_context_push_thread_default");
    bind(pop_thread_default, "g_main_context_pop_thread_default");
    bind(main_context_invoke, "g_main_context_invoke");
    bind(main_loop_new, "g_main_loop_new");
    bind(main_loop_run, "g_main_loop_run");
    bind(main_loop_quit, "g_main_loop_quit");
    bind(main_loop_unref, "g_main_loop_unref");
    bind(file_new_for_path, "g_file_new_for_path");
    bind(file_monitor_directory, "g_file_monitor_directory");
    bind(file_monitor_cancel, "g_file_monitor_cancel");
    bind(file_monitor_set_rate_limit, "g_file_monitor_set_rate_limit");
    bind(file_equal, "g_file_equal");
    bind(file_has_parent, "g_file_has_parent");
    bind(file_get_basename, "g_file_get_basename");
    bind(signal_connect_data, "g_signal_connect_data");
    bind(object_unref, "g_object_unref");
    bind(free, "g_free");
  }

  void* handle_;
  std::string load_error_;
};

struct GErrorFree {
  decltype(&g_error_free) free;
  void operator()(GError* error) const noexcept { free(error); }
};

// A file descriptor that is closed when it goes; empty (-1) or open.
class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Folder watching: one thread running a GLib main loop of its own, and a GIO
// directory monitor (inotify underneath) per watched folder, whose events that loop
// delivers. GIO's monitors report creation, writes, attribute changes (of an entry and
// of the folder itself), removal and renames; opening and reading a file are not among
// them.
class GioFolderMonitor final : public detail::FolderMonitor {
 public:
  static Result<std::unique_ptr<FolderMonitor>> create(Handler handler) {
    const GioLibrary& gio = GioLibrary::instance();
    if (!gio.ready()) return Failure{"cannot watch files: " + gio.load_error()};
    return std::unique_ptr<FolderMonitor>(new GioFolderMonitor(gio, std::move(handler)));
  }

  ~GioFolderMonitor() override {
    call([this] {
      while (!watches_.empty()) unwatch(watches_.begin()->first);
    });
    gio_.main_loop_quit(loop_);  // safe from any thread
    thread_.join();
    gio_.main_loop_unref(loop_);
    gio_.main_context_unref(context_);
  }

  void call(const std::function<void()>& job) override {
    if (std::this_thread::get_id() == thread_.get_id()) {
      job();
      return;
    }
    detail::CrossThreadCall call(job);
    gio_.main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          static_cast<detail::CrossThreadCall*>(data)->run();
          return G_SOURCE_REMOVE;
        },
        &call);
    call.wait();
  }

  Outcome watch(const std::string& folder) override {
    if (watches_.contains(folder)) return Outcome::watched;
    // GIO would also accept a folder that isn't there (or can't be read) and then look
    // for it every few seconds; only a readable folder that exists is watched, so
    // nothing wakes up on a timer.
    if (!is_readable_folder(folder)) return Outcome::absent;
    // GIO also falls back to looking every few seconds, without a word, where the
    // system refuses the watch itself; that is found out here first, so the caller
    // can say so and look on its own terms.
    if (!can_be_watched(folder)) return Outcome::refused;
    GFile* file = gio_.file_new_for_path(folder.c_str());
    GError* raw_error = nullptr;
    GFileMonitor* monitor =
        gio_.file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &raw_error);
    if (raw_error != nullptr) gio_.error_free(raw_error);
    if (monitor == nullptr) {
      gio_.object_unref(file);
      return Outcome::refused;
    }
    // Several writes to one file in a row come as one event now and one when they
    // settle; a short limit keeps the second close behind the first.
    gio_.file_monitor_set_rate_limit(monitor, kRateLimitMs);
    auto entry = std::make_unique<Watch>(Watch{this, folder, file, monitor});
    gio_.signal_connect_data(monitor, "changed", reinterpret_cast<GCallback>(&on_changed),
                             entry.get(), nullptr, static_cast<GConnectFlags>(0));
    watches_.emplace(folder, std::move(entry));
    // It may have gone between the check and the watch.
    if (!is_readable_folder(folder)) {
      unwatch(folder);
      return Outcome::absent;
    }
    return Outcome::watched;
  }

  void unwatch(const std::string& folder) override {
    const auto found = watches_.find(folder);
    if (found == watches_.end()) return;
    // Safe inside the monitor's own signal: an emission keeps its instance alive.
    gio_.file_monitor_cancel(found->second->monitor);
    gio_.object_unref(found->second->monitor);
    gio_.object_unref(found->second->file);
    watches_.erase(found);
  }

 private:
  static constexpr int kRateLimitMs = 100;

  struct Watch {
    GioFolderMonitor* owner;
    std::string folder;
    GFile* file;
    GFileMonitor* monitor;
  };

  GioFolderMonitor(const GioLibrary& gio, Handler handler)
      : gio_(gio),
        handler_(std::move(handler)),
        context_(gio.main_context_new()),
        loop_(gio.main_loop_new(context_, FALSE)),
        thread_([this] {
          // Monitors made on this thread deliver their events to its own context.
          gio_.push_thread_default(context_);
          gio_.main_loop_run(loop_);
          gio_.pop_thread_default(context_);
        }) {}

  // False where inotify can't watch `folder`: the system's watches are used up (or
  // its memory for them), or the folder is on a network or user-space file system,
  // whose changes made elsewhere never reach this machine's watches. A watch of our
  // own inotify instance is placed and taken away again to find out.
  bool can_be_watched(const std::string& folder) {
    struct statfs system;
    if (::statfs(folder.c_str(), &system) == 0) {
      switch (static_cast<unsigned long>(system.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE (sshfs and the like)
        case 0x01021997:  // 9p
        case 0x5346414F:  // AFS
        case 0x00C36400:  // Ceph
          return false;
        default:
          break;
      }
    }
    if (!probe_) probe_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // Without an instance of our own (their number is used up too) GIO's own, made
    // earlier, may still take watches; its refusal is then the only word.
    if (!probe_) return true;
    const int probe =
        ::inotify_add_watch(probe_.get(), folder.c_str(), IN_ONLYDIR | IN_CREATE | IN_DELETE);
    if (probe < 0) return errno != ENOSPC && errno != ENOMEM;
    ::inotify_rm_watch(probe_.get(), probe);
    return true;
  }

  static bool is_readable_folder(const std::string& folder) {
    struct stat metadata;
    return ::stat(folder.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode) &&
           ::access(folder.c_str(), R_OK | X_OK) == 0;
  }

  // The entry of the watched folder that `file` is, "" for the folder itself, or
  // nullopt for anything else.
  std::optional<std::string> entry_of(const Watch& watch, GFile* file) const {
    if (file == nullptr) return std::nullopt;
    if (gio_.file_equal(file, watch.file)) return std::string();
    if (!gio_.file_has_parent(file, watch.file)) return std::nullopt;
    char* name = gio_.file_get_basename(file);
    std::string entry = name != nullptr ? name : "";
    gio_.free(name);
    return entry;
  }

  static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                         gpointer data) {
    // The end of a burst of writes was reported when it began (closing a file opened
    // for writing ends a "burst", readers included). A change of owner, mode or times
    // is passed on as such: readers cause them too (SQLite gives a -wal it opens,
    // read-only connections included, the database's owner when it runs as root), so
    // the portable half counts only a real change of permissions or owner.
    if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT) return;
    const bool attributes = event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED;
    const auto* watch = static_cast<const Watch*>(data);
    GioFolderMonitor* owner = watch->owner;
    std::vector<detail::FolderEvent> events;
    for (GFile* changed : {file, other}) {
      if (auto entry = owner->entry_of(*watch, changed)) {
        events.push_back(detail::FolderEvent{watch->folder, std::move(*entry), attributes});
      }
    }
    // The handler may stop this very watch; nothing of it is used past this point.
    for (const detail::FolderEvent& folder_event : events) owner->handler_(folder_event);
  }

  const GioLibrary& gio_;
  Handler handler_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::map<std::string, std::unique_ptr<Watch>> watches_;  // only on the thread below
  Descriptor probe_;                                       // likewise
  std::thread thread_;  // last: it starts once everything above is ready
};

void* run_thread_job(void* raw) {
  auto* task = static_cast<ThreadJob*>(raw);
  // Linux keeps at most 15 bytes of a thread's name.
  ::pthread_setname_np(::pthread_self(), task->name.substr(0, 15).c_str());
  // An exception must not unwind through the C thread entry; it is handed back to
  // the waiting caller instead.
  try {
    (*task->job)();
  } catch (...) {
    task->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::optional<std::string>> data_home() {
  return user_folder("XDG_DATA_HOME", ".local/share");
}

// Linux keeps a tool's program and its data under the same data home.
std::optional<std::string> program_root() {
  auto home = data_home();
  return home.ok() ? home.value() : std::nullopt;
}

Result<std::optional<std::string>> cache_home() {
  return user_folder("XDG_CACHE_HOME", ".cache");
}

std::string program_file_name(const std::string& base_name) {
  return base_name;
}

std::string join_path(const std::string& folder, const std::string& part) {
  if (folder.empty() || folder.back() == '/') return folder + part;
  return folder + "/" + part;
}

std::optional<std::string> parent_folder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::string();  // "name" lies in the relative ""
  std::string parent = trimmed.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  if (parent.empty()) return std::string("/");
  return parent;
}

bool path_exists(const std::string& path) {
  struct stat metadata;
  return ::stat(path.c_str(), &metadata) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat metadata;
  return ::stat(path.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode);
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(metadata.st_size);
}

PathKind path_kind(const std::string& path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) != 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        return PathKind::nothing;
      case EACCES:
      case EPERM:
        return PathKind::not_permitted;
      default:
        return PathKind::unknown;
    }
  }
  if (S_ISREG(metadata.st_mode)) return PathKind::regular_file;
  if (S_ISDIR(metadata.st_mode)) return PathKind::folder;
  if (S_ISFIFO(metadata.st_mode)) return PathKind::pipe;
  return PathKind::other;
}

FileLook look_at(const std::string& path) {
  FileLook look;
  look.kind = path_kind(path);
  struct stat metadata;
  if (look.kind == PathKind::nothing || ::stat(path.c_str(), &metadata) != 0) return look;
  look.size = static_cast<std::uint64_t>(metadata.st_size);
  look.written_ns =
      static_cast<std::int64_t>(metadata.st_mtim.tv_sec) * 1'000'000'000 + metadata.st_mtim.tv_nsec;
  look.device = static_cast<std::uint64_t>(metadata.st_dev);
  look.identity = static_cast<std::uint64_t>(metadata.st_ino);
  look.mode = static_cast<std::uint32_t>(metadata.st_mode & 07777);
  look.owner = static_cast<std::uint64_t>(metadata.st_uid);
  look.group = static_cast<std::uint64_t>(metadata.st_gid);
  return look;
}

std::optional<std::string> resolved_path(const std::string& path) {
  // A bound on links followed through missing parts, as the kernel's own (40).
  constexpr int kMostLinks = 40;
  std::string pending = path;
  std::string missing;  // the parts below the deepest one that exists, each with its '/'
  for (int links = 0; links <= kMostLinks;) {
    if (pending.empty()) return std::nullopt;
    if (char* real = ::realpath(pending.c_str(), nullptr); real != nullptr) {
      std::string resolved = real;
      std::free(real);
      if (!missing.empty() && resolved.ends_with('/')) resolved.pop_back();
      return resolved + missing;
    }
    if (errno != ENOENT) return std::nullopt;
    while (pending.size() > 1 && pending.ends_with('/')) pending.pop_back();
    const std::size_t slash = pending.rfind('/');
    if (slash == std::string::npos) return std::nullopt;  // relative: nothing to resolve
    // A broken link leads where it points; anything else that isn't there yet is kept.
    char target[PATH_MAX];
    const ssize_t length = ::readlink(pending.c_str(), target, sizeof target - 1);
    if (length > 0) {
      ++links;
      std::string to(target, static_cast<std::size_t>(length));
      pending = to.starts_with('/') ? to : pending.substr(0, slash + 1) + to;
      continue;
    }
    missing = pending.substr(slash) + missing;
    pending = slash == 0 ? "/" : pending.substr(0, slash);
  }
  return std::nullopt;
}

std::string os_error_text(int code, std::string_view) {
  // strerror_r, unlike strerror, is safe while other threads report errors too.
  char buffer[256] = {};
  const char* text = strerror_result(::strerror_r(code, buffer, sizeof buffer), buffer);
  const std::string message =
      text != nullptr && *text != '\0' ? text : "Unknown error " + std::to_string(code);
  return std::string(base::trim_trailing_ascii_space(message)) + " (os error " +
         std::to_string(code) + ")";
}

Result<void> start_program(const std::string& program, ToolStreams streams) {
  // The program path goes straight to exec: no shell parses it and no PATH search
  // takes place, so a tool's location can never be turned into another command.
  std::string argument0 = program;
  char* argv[] = {argument0.data(), nullptr};

  // The tool stands on its own: it starts in a session of its own (closing the
  // terminal the hub came from, or its process group's signals, never reach it), with
  // an empty signal mask and every signal's default disposition. Ignored signals and
  // the mask survive exec otherwise: a hub started with `&` ignores SIGINT and SIGQUIT,
  // and its tools would too.
  SpawnAttributes attributes;
  if (attributes.init_error != 0) return Failure{os_error_text(attributes.init_error)};
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t every;
  sigfillset(&every);
  ::posix_spawnattr_setsigmask(&attributes.value, &empty);
  ::posix_spawnattr_setsigdefault(&attributes.value, &every);
  if (const int rc = ::posix_spawnattr_setflags(
          &attributes.value,
          static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID));
      rc != 0) {
    return Failure{os_error_text(rc)};
  }

  // It gets none of the hub's descriptors beyond 0-2, whatever their close-on-exec flag
  // (libraries in the window open some without it). With the caller's streams, one that
  // is a pipe or a socket becomes /dev/null for the tool; a terminal or a file is kept,
  // so the tool's messages still go where the hub's go, and neither keeps anyone waiting.
  SpawnFileActions actions;
  if (actions.init_error != 0) return Failure{os_error_text(actions.init_error)};
  if (const int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions.value, 3); rc != 0) {
    return Failure{os_error_text(rc)};
  }
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (streams == ToolStreams::callers && !is_pipe_or_socket(stream)) continue;
    const int flags = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (const int rc =
            ::posix_spawn_file_actions_addopen(&actions.value, stream, "/dev/null", flags, 0);
        rc != 0) {
      return Failure{os_error_text(rc)};
    }
  }

  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, argument0.c_str(), &actions.value, &attributes.value, argv, environ);
  if (rc != 0) return Failure{os_error_text(rc)};
  reap_in_background(pid);
  return {};
}

Result<void> open_with_default_handler(const std::string& address) {
  const GioLibrary& gio = GioLibrary::instance();
  if (!gio.ready()) return Failure{"cannot reach the default handler: " + gio.load_error()};
  GError* raw_error = nullptr;
  const gboolean launched = gio.launch_default_for_uri(address.c_str(), nullptr, &raw_error);
  const std::unique_ptr<GError, GErrorFree> error(raw_error, GErrorFree{gio.error_free});
  if (!launched) {
    return Failure{error != nullptr && error->message != nullptr ? std::string(error->message)
                                                                 : std::string("open failed")};
  }
  return {};
}

std::optional<std::vector<std::string>> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// POSIX streams never translate line ends.
void use_binary_standard_streams() {}

std::string errno_text(int code) {
  return os_error_text(code);
}

ClosedStreams open_null_on_closed_standard_streams() {
  ClosedStreams closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[descriptor] = true;
    // The lower ones are open by now, so this is the lowest free number: `descriptor`.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != descriptor) {
      ::dup2(null, descriptor);
      ::close(null);
    }
  }
  return closed;
}

Result<void> close_standard_output() {
  const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const int flush_error = errno;
  if (!flushed) return Failure{errno_text(flush_error)};
  // A file system may write only now; EINTR leaves the descriptor closed on Linux.
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) return Failure{os_error_text(errno)};
  return {};
}

Result<void> run_on_thread(std::size_t stack_bytes, const char* name,
                           const std::function<void()>& job) {
  ThreadAttributes attributes;
  if (attributes.init_error != 0) return Failure{os_error_text(attributes.init_error)};
  if (int rc = ::pthread_attr_setstacksize(&attributes.value, stack_bytes); rc != 0) {
    return Failure{os_error_text(rc)};
  }
  ThreadJob task{&job, name != nullptr ? name : "", nullptr};
  pthread_t thread;
  if (int rc = ::pthread_create(&thread, &attributes.value, &run_thread_job, &task); rc != 0) {
    return Failure{os_error_text(rc)};
  }
  ::pthread_join(thread, nullptr);
  if (task.failure) std::rethrow_exception(task.failure);
  return {};
}

namespace detail {

Result<std::unique_ptr<FolderMonitor>> FolderMonitor::start(Handler handler) {
  return GioFolderMonitor::create(std::move(handler));
}

bool same_entry_name(const std::string& a, const std::string& b) {
  return a == b;
}

// inotify watches single folders, each costing little, so a file's folder, the data
// home and the folder that holds it are guarded, and any folder may stand in for a
// missing one below it.
WatchReach watch_reach() {
  return WatchReach{2, std::numeric_limits<std::size_t>::max()};
}

bool is_path_separator(char c) {
  return c == '/';
}

}  // namespace detail

namespace {

int open_regular_or_folder(const char* path, int flags, int mode) {
  // O_NONBLOCK makes opening a pipe or a device return at once (O_NOCTTY keeps a
  // terminal from becoming the process's own); on a regular file or a folder neither
  // changes anything, and O_NONBLOCK is cleared again before SQLite gets the file.
  const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return fd;
  struct stat metadata;
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &metadata) != 0 || (!S_ISREG(metadata.st_mode) && !S_ISDIR(metadata.st_mode)) ||
      status < 0 ||
      ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

bool can_watch_folders() {
  return true;
}

OpenCall open_call_that_never_waits() {
  return &open_regular_or_folder;
}

std::optional<LocalDate> local_date_at(std::int64_t unix_seconds) {
  const time_t at = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (static_cast<std::int64_t>(at) != unix_seconds || ::localtime_r(&at, &local) == nullptr) {
    return std::nullopt;
  }
  return LocalDate{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                   static_cast<unsigned>(local.tm_mday)};
}

}  // namespace tallowby::platform
