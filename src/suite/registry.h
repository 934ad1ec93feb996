// The suite registry: the five Tallowby tools, where each one's program and
// database live, and whether a tool is present. Static, read-only data; every
// location is formed afresh from the environment on each call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tallowby::suite {

struct ToolInfo {
  std::string_view key;
  std::string_view product_name;  // also the folder that holds the program
  std::string_view exe_base;      // program file name without the OS's suffix
  std::string_view identifier;    // also the folder that holds the data
  std::string_view db_file;
};

// The registry rows in the suite's order: expenses, invoice, quotes, inventory, crm.
// The one list of tools: everything that goes through the tools one by one (the
// snapshot's reads and what it says about each tool, the tests) takes it from here.
std::span<const ToolInfo> tools();

// The row whose key equals `key` exactly (case-sensitive, no trimming), or nullptr.
const ToolInfo* tool_info(std::string_view key);

// <program root>/<product name>/<program file>, or nullopt for an unknown key or no
// program root.
std::optional<std::string> tool_exe_path(std::string_view key);

// True when something (a file or a folder) stands at the program location.
bool is_installed(std::string_view key);

// The hub's own per-user folder, <app data root>/com.tallowby.dashboard, or nullopt
// when there is no app data root. Touches no file.
std::optional<std::string> hub_folder();

// The folder that holds the tools' data folders: the parent of the hub's own folder
// <app data root>/com.tallowby.dashboard. Fails with "unknown path" when there is no
// app data root and "no roaming dir" when the hub's folder has no parent.
Result<std::string> data_folder();

// <data folder>/<identifier>/<database file>, or nullopt for an unknown key.
std::optional<std::string> tool_db_path(const std::string& data_folder, std::string_view key);

}  // namespace tallowby::suite
