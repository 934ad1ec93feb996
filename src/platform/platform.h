// The operating-system services the native core needs. One implementation file per
// OS lives beside this header (posix.cpp today); nothing outside src/platform/ and
// src/shell/ may depend on which OS it runs on.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace tallowby::platform {

// Environment variable as text, read afresh on every call; nullopt when unset.
std::optional<std::string> environment(const char* name);

// Where per-user application data lives (the program root and the database root):
// $XDG_DATA_HOME when set, absolute and valid UTF-8, else $HOME/.local/share when HOME
// is set, absolute and valid UTF-8, else nullopt.
std::optional<std::string> data_home();

// Per-user cache root: $XDG_CACHE_HOME when set and absolute, else $HOME/.cache.
std::optional<std::string> cache_home();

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

// The system's message for an error code, trailing white space removed, followed by
// " (os error N)".
std::string os_error_text(int code);

// Starts `program` as an independent process: itself as its only argument, the
// caller's environment and folder, no shell and no PATH search. It runs in a session
// of its own, with none of the caller's descriptors beyond 0-2, and a standard stream
// that is a pipe or a socket is /dev/null for it, so it never keeps a reader of the
// caller's output waiting. Returns once the process exists. The process outlives the
// caller and is reaped so no zombie is left behind. Failure carries os_error_text.
Result<void> start_program(const std::string& program);

// Hands `address` unchanged to the desktop's default handler for it, without
// waiting for the handler. Failure carries the handler's own message.
Result<void> open_with_default_handler(const std::string& address);

// Runs `job` on a new thread with exactly `stack_bytes` of stack, named `name`, and
// waits for it. Failure (thread not created) carries os_error_text.
Result<void> run_on_thread(std::size_t stack_bytes, const char* name,
                           const std::function<void()>& job);

}  // namespace tallowby::platform
