/*
 * Lays out programs, databases and marker files under one temporary root and redirects the
 * process's environment there while the object lives. Changes made through ScopedEnvironment
 * record the earlier value first, so that its destructor can put it back. Tool paths come from a
 * registry entry looked up by key, and the install and create methods then write at those paths.
 * The free functions at the end handle plain files; wait_for_file suits the report an installed
 * program leaves once it has run.
 */
#include "support/sandbox.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "suite/registry.h"
#include "support/system.h"

namespace tallowby::testing {

namespace fs = std::filesystem;

// The environment belongs to the whole process, so overlapping scopes that change the same name
// must end in reverse order, or the wrong value stays behind.
ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) set_environment(name, value);
}

// Only the first change to a name is recorded. After setting a name to "1", then "2", then
// unsetting it, the map still holds what was there before the "1", or nullopt, which makes the
// destructor remove the variable.
void ScopedEnvironment::remember(const std::string& name) {
  if (saved_.count(name) != 0) return;
  saved_[name] = get_environment(name);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  set_environment(name, value);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  set_environment(name, std::nullopt);
}

namespace {

// An unknown key throws here, so the path methods never work with a null entry.
const suite::ToolInfo& known_tool(std::string_view key) {
  const suite::ToolInfo* info = suite::tool_info(key);
  if (info == nullptr) throw std::invalid_argument("not a tool key: " + std::string(key));
  return *info;
}

}  // namespace

Sandbox::Sandbox()
    : root_(make_temporary_folder()),
      data_home_(platform::join_path(root_, "data")),
      home_(platform::join_path(root_, "home")) {
  fs::create_directories(data_home_);
  fs::create_directories(home_);
  fs::create_directories(platform::join_path(root_, "markers"));
  point_roots_at(environment_, data_home_, home_);
  // Where the Windows stand-in programs write their reports.
  environment_.set("TALLOWBY_TEST_MARKERS", platform::join_path(root_, "markers"));
}

// The folder goes first; environment_ is a member, so the variables come back after this body has
// run.
Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// The folders stay on disk. The variables are changed through environment_, so they are still
// restored at the end.
void Sandbox::clear_data_home() {
  remove_roots(environment_);
}

std::string Sandbox::program_path(std::string_view key) const {
  const suite::ToolInfo& info = known_tool(key);
  return platform::join_path(platform::join_path(data_home_, std::string(info.program_folder)),
                             platform::program_file_name(std::string(info.program)));
}

std::string Sandbox::marker_path(std::string_view key) const {
  return platform::join_path(platform::join_path(root_, "markers"), std::string(key) + ".ran");
}

std::string Sandbox::install_tool_script(std::string_view key, const std::string& script) const {
  std::string path = program_path(key);
  write_text_file(path, script);
  // Sets the mode to 0750, since a newly written file is not executable.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

std::string Sandbox::install_tool(std::string_view key) const {
  const std::string path = program_path(key);
  install_reporting_program(path, marker_path(key));
  return path;
}

std::string Sandbox::install_folder_as_program(std::string_view key) const {
  std::string path = program_path(key);
  fs::create_directories(path);
  return path;
}

std::string Sandbox::install_broken_link_as_program(std::string_view key) const {
  std::string path = program_path(key);
  // Creating a link makes no parent folders, unlike write_text_file.
  fs::create_directories(fs::path(path).parent_path());
  fs::create_symlink(root_ + "/nothing-here", path);
  return path;
}

std::string Sandbox::database_path(std::string_view key) const {
  const suite::ToolInfo& info = known_tool(key);
  std::string folder = platform::join_path(data_home_, std::string(info.identifier));
  fs::create_directories(folder);
  return platform::join_path(folder, std::string(info.database));
}

std::string Sandbox::create_database(std::string_view key, const std::string& sql) const {
  std::string path = database_path(key);
  std::error_code ignored;
  fs::remove(path, ignored);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands back a connection even when opening fails, so it gets an owner before rc
  // is checked.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot create " + path);
  char* message = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error("fixture SQL failed in " + path + ": " + text);
  }
  return path;
}

void write_text_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A final line feed adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
// lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::error_code error;
    // On failure file_size returns the largest value, which passes the > 0 test, so the error code
    // is checked as well.
    if (fs::exists(path, error) && fs::file_size(path, error) > 0 && !error) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tallowby::testing
