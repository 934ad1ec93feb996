/*
 * Supplies the POSIX side of the test helpers: environment access, temporary folders, shell
 * scripts that act as installed programs, and child processes with redirected streams. Changes to
 * the roots and the desktop settings go through the sandbox's ScopedEnvironment, which undoes them
 * later. Children started here inherit the environment as it stands at that moment, so a test must
 * finish its setup before calling run_program. Programs and handlers report back through files in
 * the sandbox, not through return values.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/sandbox.h"
#include "support/system.h"

extern char** environ;

namespace tallowby::testing {

// The value is copied because a later setenv may invalidate getenv's pointer. A variable set to
// empty text gives "", not nullopt.
std::optional<std::string> get_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// TZ is changed directly, outside any ScopedEnvironment, so the caller has to call again with
// nullopt when done.
void use_time_zone(const std::optional<std::string>& tz) {
  if (tz) {
    ::setenv("TZ", tz->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  // localtime_r, which SQLite uses, reads TZ only when tzset has been called.
  ::tzset();
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::string make_temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp requires the six final X characters and overwrites
  // them in place, hence the writable, null-terminated copy below.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallowby-sandbox-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  return std::string(buffer.data());
}

void point_roots_at(ScopedEnvironment& environment, const std::string& data_home,
                    const std::string& home) {
  environment.set("XDG_DATA_HOME", data_home);
  environment.set("HOME", home);
}

// HOME has to go too, because the XDG rules fall back to .local/share under it when XDG_DATA_HOME
// is unset.
void remove_roots(ScopedEnvironment& environment) {
  environment.unset("XDG_DATA_HOME");
  environment.unset("HOME");
}

void install_reporting_program(const std::string& path, const std::string& marker) {
  // The tool texts serve as printf formats inside single quotes, so they must contain no percent
  // sign, backslash or single quote; the marker path must contain no single quote either. The
  // rename makes the report appear whole, so a test polling for the marker never reads half of it.
  write_text_file(path, "#!/bin/sh\nif [ -n \"$TALLOWBY_PROBE_TALK\" ]; then printf '" +
                            std::string(kToolOutput) + "'; printf '" + kToolErrors +
                            "' >&2; fi\nprintf '%s\\n%s\\n%s\\n' \"$#\" \"$PWD\" \"$$\" > '" +
                            marker + ".part' && mv '" + marker + ".part' '" + marker + "'\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& out_path, const std::string& err_path,
                const RunStreams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.output_refuses_writes) {
    // The file must exist already, because the read-only open below doesn't create it.
    write_text_file(out_path, "");
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // File actions run in the order they were added, so the close comes last; an earlier one would
  // be undone by the opens of 1 and 2.
  if (streams.closed >= 0) posix_spawn_file_actions_addclose(&actions, streams.closed);
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once storage is complete, since growing it could move the strings.
  // Program "/x/hub" with argument "a" gives "/x/hub", "a" and the closing null.
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does not search PATH, so program has to be a path.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with status 3 returns 3; a program ended by a signal gives -1, the same as one that
  // didn't start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

FakeDefaultHandler::FakeDefaultHandler(Sandbox& sandbox) : log_(sandbox.root() + "/opened.log") {
  const std::string config = sandbox.root() + "/config";
  sandbox.environment().set("XDG_CONFIG_HOME", config);
  // This folder is not created here, so handlers installed on the machine don't compete with the
  // fake one.
  sandbox.environment().set("XDG_DATA_DIRS", sandbox.root() + "/no-system-data");
  // No desktop session: GIO must launch the handler itself.
  sandbox.environment().unset("DBUS_SESSION_BUS_ADDRESS");
  sandbox.environment().set("GIO_USE_VFS", "local");

  const std::string handler = sandbox.root() + "/fake-handler";
  write_text_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_ + "'\n");
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);

  const char* types[] = {"x-scheme-handler/http",       "x-scheme-handler/https",
                         "x-scheme-handler/mailto",     "x-scheme-handler/tel",
                         "x-scheme-handler/javascript", "x-scheme-handler/smb",
                         "x-scheme-handler/ftp",        "text/plain",
                         "application/x-shellscript",   "inode/directory"};
  std::string mime_list;
  std::string defaults = "[Default Applications]\n";
  // Both texts come from one list, so each type the desktop entry claims also has it as default:
  // "text/plain" adds "text/plain;" to one and a line naming the .desktop file to the other.
  for (const char* type : types) {
    mime_list += std::string(type) + ";";
    defaults += std::string(type) + "=tallowby-fake-handler.desktop\n";
  }
  // The file name must match the one in the defaults. %u passes a single address, which the script
  // receives as $1.
  write_text_file(sandbox.data_home() + "/applications/tallowby-fake-handler.desktop",
                  "[Desktop Entry]\nType=Application\nName=Fake handler\nExec=" + handler +
                      " %u\nMimeType=" + mime_list + "\n");
  write_text_file(config + "/mimeapps.list", defaults);
}

// The sandbox puts the environment back and removes the files.
FakeDefaultHandler::~FakeDefaultHandler() = default;

// Trying to execute a folder fails with EACCES, number 13. The whole text must match, so any added
// words make this false.
bool is_folder_start_error(const std::string& text) {
  return text == "Permission denied (os error 13)";
}

}  // namespace tallowby::testing
