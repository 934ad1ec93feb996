// The part of the test helpers that differs between operating systems, one
// implementation file per OS (system_posix.cpp, system_win32.cpp) chosen by the build.
// Texts are UTF-8, as everywhere in the program.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallowby::testing {

class Sandbox;
class ScopedEnvironment;

// The variable's value, or nullopt when it is not set.
std::optional<std::string> get_environment(const std::string& name);
// Sets the variable, or removes it for nullopt.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// Sets the C library's local time zone from a TZ text ("UTC0", "AAA-14"), or back
// to the system's for nullopt, and makes the library take it up at once.
void use_time_zone(const std::optional<std::string>& tz);

// A new, empty folder of its own under the system's temporary folder.
std::string make_temporary_folder();

// Points both roots the hub reads (where tools' programs live and where the data
// folder is) at `data_home`; POSIX also points HOME at `home`.
void point_roots_at(ScopedEnvironment& environment, const std::string& data_home,
                    const std::string& home);
// Leaves the hub with neither root, so no tool has a location and there is no data
// folder.
void remove_roots(ScopedEnvironment& environment);

// Puts a program at `path` that, when run, writes a report to `marker` (via a side
// file renamed into place): its argument count, its current folder and its process
// id, one per line. With TALLOWBY_PROBE_TALK set it first writes kToolOutput to its
// standard output and kToolErrors to its standard error, so a test can see where a
// started tool's streams go.
void install_reporting_program(const std::string& path, const std::string& marker);
constexpr const char* kToolOutput = "tool output\n";
constexpr const char* kToolErrors = "tool errors\n";

// How a run's standard streams differ from the usual (input the caller's, output and
// error the two files).
struct RunStreams {
  // This standard stream (0 input, 1 output, 2 error) is closed in the program.
  int closed = -1;
  // Standard output is the output file opened for reading only, so every write to it
  // fails, as on a full disk.
  bool output_refuses_writes = false;
};

// Runs `program` with `arguments`, its standard output and error written to the two
// files, and waits for it. Returns its exit status, or -1 when it could not start.
// On Windows a byte of `arguments` that is not valid UTF-8 becomes a lone surrogate,
// so a test can hand a program an argument that is not valid Unicode there too.
int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& out_path, const std::string& err_path,
                const RunStreams& streams = {});

// Registers a fake default handler for web, mail and telephone addresses and for a few
// dangerous schemes and plain files, for as long as it lives. It appends every address
// it is given to log(), one per line. POSIX: a .desktop file and mimeapps.list in the
// sandbox's XDG folders. Windows: the schemes' open commands in the registry.
class FakeDefaultHandler {
 public:
  explicit FakeDefaultHandler(Sandbox& sandbox);
  ~FakeDefaultHandler();
  FakeDefaultHandler(const FakeDefaultHandler&) = delete;
  FakeDefaultHandler& operator=(const FakeDefaultHandler&) = delete;

  const std::string& log() const { return log_; }

 private:
  std::string log_;
  std::vector<std::pair<std::string, std::optional<std::string>>> replaced_;
};

// True when `text` is the launcher's failure text for a folder standing at a program
// location.
bool is_folder_start_error(const std::string& text);

}  // namespace tallowby::testing
