// The operating-system services the native core needs. One implementation file per
// OS lives beside this header (posix.cpp, win32.cpp); nothing outside src/platform/
// and src/shell/ may depend on which OS it runs on. Every text here is UTF-8.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/streams.h"

namespace tallowby::platform {

// Environment variable as text, read afresh on every call; nullopt when unset (on
// Windows also when its value is not valid UTF-16).
std::optional<std::string> environment(const char* name);

// The folder under which each tool's program folder lives: %LOCALAPPDATA% on Windows
// (read afresh; unset or not valid UTF-16 gives nullopt, set but empty gives "", a
// relative location), the data home elsewhere (nullopt when data_home fails).
std::optional<std::string> program_root();

// The data home: where per-user application data lives, the folder under which the
// hub's own folder (and the web view's data) is named; nullopt when there is none.
// POSIX: $XDG_DATA_HOME when set and absolute, else $HOME/.local/share when HOME is set
// and absolute, else none; the value used not being valid UTF-8 is a failure naming
// its variable ("XDG_DATA_HOME is not valid UTF-8", "HOME is not valid UTF-8"), never a
// fall-back to another folder. Windows: the RoamingAppData known folder, nullopt when
// the system can't give it; a folder so long that the names below it would pass
// MAX_PATH comes in the extended-length form (\\?\C:\...), which the file calls and
// SQLite take at any length.
Result<std::optional<std::string>> data_home();

// Per-user cache root, as data_home. POSIX: $XDG_CACHE_HOME when set and absolute,
// else $HOME/.cache. Windows: the LocalAppData known folder.
Result<std::optional<std::string>> cache_home();

// File name of a tool's program on this OS ("expenses" here, "expenses.exe" on Windows).
std::string program_file_name(const std::string& base_name);

// Appends `part` to `folder` with this OS's separator, adding none after an empty
// folder or one that already ends in a separator. Touches no file.
std::string join_path(const std::string& folder, const std::string& part);

// Parent folder of `path`, or nullopt when it has none (the root, or an empty path).
std::optional<std::string> parent_folder(const std::string& path);

// True when the file system has metadata for `path`, following symbolic links
// (a folder counts; a broken link does not). The error is discarded.
bool path_exists(const std::string& path);

// True when `path`, following symbolic links, is a regular file. Opening anything
// else (a named pipe, a device) could block or have side effects.
bool is_regular_file(const std::string& path);

// The size in bytes of the file at `path`, following symbolic links; nullopt when
// nothing is there or it can't be asked.
std::optional<std::uint64_t> file_size(const std::string& path);

// What the file system shows at a location, following symbolic links.
enum class PathKind {
  nothing,  // no entry there (a broken link included), or a parent is not a folder
  regular_file,
  folder,
  pipe,           // a named pipe (FIFO)
  other,          // a device, a socket
  not_permitted,  // a folder on the way can't be searched
  unknown,        // any other failure to look: a loop of links, a name too long, an I/O error
};
PathKind path_kind(const std::string& path);

// What a periodic check compares to see that a file changed without opening it: what
// is there, its size, its last write, which file it is (device and file number), and
// who may read it (its mode and owner), since a change of permission alone decides
// whether the hub can read it.
struct FileLook {
  PathKind kind = PathKind::nothing;
  std::uint64_t size = 0;
  std::int64_t written_ns = 0;  // last write, in nanoseconds of the file system's clock
  std::uint64_t device = 0;
  std::uint64_t identity = 0;
  // POSIX: the permission bits, user and group. Windows: the file attributes (read-only
  // among them); it has no owner here.
  std::uint32_t mode = 0;
  std::uint64_t owner = 0;
  std::uint64_t group = 0;
  bool operator==(const FileLook&) const = default;
};
// Following symbolic links; only `kind` is set when nothing is there.
FileLook look_at(const std::string& path);

// Where `path` leads once every symbolic link in it is followed: the absolute path
// without links, "." or "..". A part that doesn't exist (yet) is kept as given after
// the resolved part above it; a broken link leads where it points. nullopt when it
// can't be worked out (a loop of links, a folder that can't be searched). Windows gives
// `path` unchanged: its watches follow a linked folder themselves.
std::optional<std::string> resolved_path(const std::string& path);

// The system's message for an error code, on one line with trailing white space
// removed, followed by " (os error N)". Where a Windows message has a place for a
// name ("%1 is not a valid Win32 application"), `subject` goes there, or "the file"
// when none is given; POSIX messages have no such place.
std::string os_error_text(int code, std::string_view subject = {});

// The C runtime's message for an errno value: os_error_text on POSIX, where errno is
// the system's code; on Windows the runtime's message and " (errno N)".
std::string errno_text(int code);

// A day of the calendar.
struct LocalDate {
  int year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The local date at `unix_seconds` (seconds since 1970-01-01 UTC) by the operating
// system's own time-zone rules, for every year they can name; nullopt when the system
// can't say.
std::optional<LocalDate> local_date_at(std::int64_t unix_seconds);

// Starts `program` as an independent process: itself as its only argument, the
// caller's environment and folder, no shell and no PATH search. It gets none of the
// caller's descriptors or handles beyond the three standard ones, and those as `streams`
// says. On POSIX it runs in a session of its own with default signal dispositions and
// an empty signal mask, and is reaped so no zombie is left behind. Returns once the
// process exists; the process outlives the caller. Failure carries os_error_text about
// the program.
Result<void> start_program(const std::string& program, ToolStreams streams);

// Hands `address` to the desktop's default handler for it, without waiting for the
// handler. POSIX passes it unchanged. Windows sends each double quote as %22 and the
// rest unchanged: the shell puts the address into the handler's command line inside
// double quotes, where a quote would end the argument early and make the rest
// arguments of their own. Failure carries the handler's own message.
Result<void> open_with_default_handler(const std::string& address);

// The program's command-line arguments, the program name first. On POSIX they are
// argv's bytes as given. On Windows they are read as UTF-16 from the system (argc and
// argv are not used) and converted to UTF-8; nullopt when one of them is not valid
// UTF-16, so that it is refused whole rather than passed on half-converted.
std::optional<std::vector<std::string>> command_line_arguments(int argc, char** argv);

// Makes standard output and error carry bytes unchanged (no CR added before LF).
void use_binary_standard_streams();

// Which of the standard streams were closed when the program started.
struct ClosedStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens the null device on each of the standard descriptors 0-2 that is closed, and
// says which those were. Called first thing in each program: a process started with one
// of them closed would otherwise hand that low number to the next file it opens, and
// SQLite refuses to use a database on descriptors 0-2 (a stray write to standard output
// or error would corrupt it), so every database would read as unopenable. Windows counts
// a stream as closed when the process got no usable handle for it.
ClosedStreams open_null_on_closed_standard_streams();

// Flushes standard output and closes its descriptor, so that an error the system
// reports only at the end (a full disk, a file system that writes on close) is seen.
// Failure carries the system's message. Nothing may write to standard output after.
Result<void> close_standard_output();

// Runs `job` on a new thread with exactly `stack_bytes` of stack, named `name`, and
// waits for it. Failure (thread not created) carries os_error_text on POSIX; on
// Windows, where the C runtime makes the thread and reports through errno, the runtime's
// message and " (errno N)".
Result<void> run_on_thread(std::size_t stack_bytes, const char* name,
                           const std::function<void()>& job);

// Watches files that may not exist yet for changes made to them: created, written,
// removed, renamed to or from their name, or given other permissions or another owner
// (the file, or a folder on its way). Each file's folder is watched, not the
// file; where the folder doesn't exist yet its nearest existing parent is, and the
// watch moves down as folders appear (and up as they go). The two folders above the
// watched one are watched too, for their entry on the way to it: a folder on the way
// renamed or removed moves the watch to where the path now leads. A file reached
// through symbolic links (the file itself or a folder on its way) is also watched where
// they lead, and that is worked out again whenever a link on the way changes. Opening
// or reading a file is not a change. Linux uses GIO's file monitors. Reports come on a
// thread of the watch's own, which sleeps while nothing changes in the folders watched:
// no timer wakes it. Windows watches no folder (can_watch_folders): a watch there holds
// the folder open, which keeps it and its parents from being removed or renamed, so
// every file is looked at periodically, as below.
//
// Where no watch can be placed for a file (the system's watches used up, a network
// share), that file is looked at (look_at) every `check_every` instead, and a watch is
// tried again each time; `slower` hears which files that is whenever it changes.
class FileWatch {
 public:
  // Called with the watched path (exactly as given) that may have changed. A folder
  // on the way to it appearing or going reports every path below it.
  using Changed = std::function<void(const std::string& path)>;
  // Called with the paths given (in the order given) that are only looked at
  // periodically, empty when every one is watched again.
  using Slower = std::function<void(const std::vector<std::string>& paths)>;

  // A file to watch, and the names of its side files: `path` + each suffix, which lie
  // beside where `path` leads when it is a link (as SQLite keeps a database's -wal).
  struct File {
    std::string path;
    std::vector<std::string> side_suffixes = {};
  };

  struct Options {
    std::chrono::milliseconds check_every{2000};
    Slower slower = nullptr;
  };

  // Starts watching `files` (with their side files), each a file's full path. Failure
  // when the system's watching facility or the watch's threads can't be had.
  static Result<std::unique_ptr<FileWatch>> start(std::vector<File> files, Changed changed,
                                                  Options options);
  static Result<std::unique_ptr<FileWatch>> start(std::vector<std::string> paths, Changed changed);

  // Stops watching; no report runs once it returns.
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  struct State;  // the watched files and where each one's watch stands

 private:
  explicit FileWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// False where FileWatch never watches a folder and only looks at files periodically
// (Windows).
bool can_watch_folders();

// Test switch: while a file exists at the path in TALLOWBY_TEST_REFUSE_WATCHES, no
// watch can be placed, as when the system's watches are used up.
constexpr const char* kRefuseWatchesVariable = "TALLOWBY_TEST_REFUSE_WATCHES";

// The shape of the "open" system call that SQLite's POSIX VFS lets a program replace.
using OpenCall = int (*)(const char* path, int flags, int mode);

// An open call under which opening a file never waits: it opens only regular files and
// folders and refuses anything else (a named pipe, a device, a socket) with EINVAL. The
// kind is checked on the opened descriptor, so nothing can be swapped in between the
// check and the open. POSIX: a named pipe without a writer would block open(2) for
// ever. nullptr on Windows, whose SQLite VFS opens files through CreateFileW: a name in
// a folder can't be a pipe there, and a device is refused by the kind check that the
// snapshot reader's own VFS makes before each open.
OpenCall open_call_that_never_waits();

}  // namespace tallowby::platform
