// A throw-away per-user data home for native tests. Creating a Sandbox makes a fresh
// temporary folder, points the hub's roots into it (XDG_DATA_HOME and HOME on POSIX;
// LOCALAPPDATA and the RoamingAppData known folder on Windows), and puts everything
// back (and removes the folder) when it goes out of scope. It also lays out the tools'
// program and database locations the way an installed suite would.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowby::testing {

// Sets or unsets environment variables for a scope and restores the previous values.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The temporary folder that holds everything below.
  const std::string& root() const { return root_; }
  // <root>/data: both the program root and the data folder.
  const std::string& data_home() const { return data_home_; }
  // <root>/home: HOME on POSIX (its .local/share is not used while XDG_DATA_HOME is set).
  const std::string& home() const { return home_; }

  ScopedEnvironment& environment() { return environment_; }
  // Removes both roots, so there is no program root and no data folder at all.
  void clear_data_home();

  // <data home>/<product name>/<program file> for a registry key (the key must exist).
  std::string program_path(std::string_view key) const;
  // Installs a program at the tool's program location. When run, it writes to
  // marker_path(key) its argument count, its working folder and its process id, one
  // per line (the Windows stand-in adds more lines after these).
  std::string install_tool(std::string_view key) const;
  // Installs an executable file with the given full text (POSIX: starting with #!).
  std::string install_tool_script(std::string_view key, const std::string& script) const;
  // Puts a folder at the program location (present, but not startable).
  std::string install_folder_as_program(std::string_view key) const;
  // Puts a symbolic link to a missing file at the program location.
  std::string install_broken_link_as_program(std::string_view key) const;
  // Where install_tool's script records that it ran.
  std::string marker_path(std::string_view key) const;

  // <data home>/<identifier>/<database file>, with its folder created.
  std::string database_path(std::string_view key) const;
  // Creates the tool's database (replacing any old one) and runs `sql` in it.
  std::string create_database(std::string_view key, const std::string& sql) const;

 private:
  std::string root_;
  std::string data_home_;
  std::string home_;
  ScopedEnvironment environment_;
};

// Writes `text` to `path`, replacing the file; creates missing parent folders.
void write_text_file(const std::string& path, const std::string& text);
// `text` cut at its line feeds, without them.
std::vector<std::string> split_lines(const std::string& text);
// The whole file, or nullopt when it can't be read.
std::optional<std::string> read_text_file(const std::string& path);
// Polls until `path` exists and is not empty, or `limit` passes. The limit is a
// generous safety bound for slow machines, not a timing requirement.
bool wait_for_file(const std::string& path,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tallowby::testing
