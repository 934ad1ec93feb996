// POSIX (Linux) implementation of the platform services.
#include <dlfcn.h>
#include <fcntl.h>
// Only GIO's types and declarations: the library itself is loaded when a default
// handler is really asked for (see open_with_default_handler).
#include <gio/gio.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "base/text.h"
#include "platform/platform.h"

extern char** environ;

namespace tallowby::platform {

namespace {

bool is_absolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

// Locations are handled as text everywhere else (JSON, SQLite), so a value that is
// not valid UTF-8 counts as not set. A relative value (HOME included) counts as not set
// too, as the XDG rules say: it would name a folder below whatever the current folder
// happens to be.
std::optional<std::string> user_folder(const char* variable, const char* below_home) {
  if (auto value = environment(variable);
      value && is_absolute(*value) && base::is_valid_utf8(*value)) {
    return value;
  }
  auto home = environment("HOME");
  if (!home || !is_absolute(*home) || !base::is_valid_utf8(*home)) return std::nullopt;
  return join_path(*home, below_home);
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
// open an address, so they don't pay for loading GIO, GObject and GLib; the window
// already has them loaded through GTK, where this only takes another reference.
class GioLibrary {
 public:
  using LaunchDefaultForUri = decltype(&g_app_info_launch_default_for_uri);
  using ErrorFree = decltype(&g_error_free);

  static const GioLibrary& instance() {
    static const GioLibrary library;  // thread-safe first use
    return library;
  }

  ~GioLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  GioLibrary(const GioLibrary&) = delete;
  GioLibrary& operator=(const GioLibrary&) = delete;

  bool ready() const { return launch_default_for_uri != nullptr && error_free != nullptr; }
  const std::string& load_error() const { return load_error_; }

  LaunchDefaultForUri launch_default_for_uri = nullptr;
  ErrorFree error_free = nullptr;

 private:
  static constexpr const char* kLibraryName = "libgio-2.0.so.0";

  // GLib's type system can't be unloaded, so the library stays mapped for good.
  GioLibrary() : handle_(::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (handle_ == nullptr) {
      const char* reason = ::dlerror();
      load_error_ = std::string(kLibraryName) + " could not be loaded" +
                    (reason != nullptr ? std::string(": ") + reason : std::string());
      return;
    }
    launch_default_for_uri = reinterpret_cast<LaunchDefaultForUri>(
        ::dlsym(handle_, "g_app_info_launch_default_for_uri"));
    error_free = reinterpret_cast<ErrorFree>(::dlsym(handle_, "g_error_free"));
    if (!ready()) load_error_ = std::string(kLibraryName) + " lacks the default-handler calls";
  }

  void* handle_;
  std::string load_error_;
};

struct GErrorFree {
  GioLibrary::ErrorFree free;
  void operator()(GError* error) const noexcept { free(error); }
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

std::optional<std::string> data_home() {
  return user_folder("XDG_DATA_HOME", ".local/share");
}

// Linux keeps a tool's program and its data under the same data home.
std::optional<std::string> program_root() {
  return data_home();
}

std::optional<std::string> app_data_root() {
  return data_home();
}

std::optional<std::string> cache_home() {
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

std::string os_error_text(int code) {
  // strerror_r, unlike strerror, is safe while other threads report errors too.
  char buffer[256] = {};
  const char* text = strerror_result(::strerror_r(code, buffer, sizeof buffer), buffer);
  const std::string message =
      text != nullptr && *text != '\0' ? text : "Unknown error " + std::to_string(code);
  return std::string(base::trim_trailing_ascii_space(message)) + " (os error " +
         std::to_string(code) + ")";
}

Result<void> start_program(const std::string& program) {
  // The program path goes straight to exec: no shell parses it and no PATH search
  // takes place, so a tool's location can never be turned into another command.
  std::string argument0 = program;
  char* argv[] = {argument0.data(), nullptr};

  // The tool stands on its own: it starts in a session of its own (closing the
  // terminal the hub came from, or its process group's signals, never reach it) and
  // with a clean signal mask and default SIGPIPE handling, so a mask or disposition of
  // the calling thread does not leak into it.
  SpawnAttributes attributes;
  if (attributes.init_error != 0) return Failure{os_error_text(attributes.init_error)};
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attributes.value, &empty);
  ::posix_spawnattr_setsigdefault(&attributes.value, &defaults);
  if (const int rc = ::posix_spawnattr_setflags(
          &attributes.value,
          static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID));
      rc != 0) {
    return Failure{os_error_text(rc)};
  }

  // It gets none of the hub's descriptors beyond 0-2, whatever their close-on-exec flag
  // (libraries in the window open some without it). A standard stream that is a pipe
  // or a socket becomes /dev/null for the tool; a terminal or a file is kept, so the
  // tool's messages still go where the hub's go, and neither keeps anyone waiting.
  SpawnFileActions actions;
  if (actions.init_error != 0) return Failure{os_error_text(actions.init_error)};
  if (const int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions.value, 3); rc != 0) {
    return Failure{os_error_text(rc)};
  }
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!is_pipe_or_socket(stream)) continue;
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

OpenCall open_call_that_never_waits() {
  return &open_regular_or_folder;
}

}  // namespace tallowby::platform
