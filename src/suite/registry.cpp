#include "suite/registry.h"

#include "platform/platform.h"

namespace tallowby::suite {

namespace {

// The invoice tool's database is "invoices.db" although its key and program are
// "invoice": the tool itself chose that name, so it must be kept.
constexpr ToolInfo kTools[] = {
    {"expenses", "Tallowby Expenses", "expenses", "com.tallowby.expenses", "expenses.db"},
    {"invoice", "Tallowby Invoice", "invoice", "com.tallowby.invoice", "invoices.db"},
    {"quotes", "Tallowby Quotes", "quotes", "com.tallowby.quotes", "quotes.db"},
    {"inventory", "Tallowby Inventory", "inventory", "com.tallowby.inventory", "inventory.db"},
    {"crm", "Tallowby CRM", "crm", "com.tallowby.crm", "crm.db"},
};

constexpr const char* kHubIdentifier = "com.tallowby.dashboard";

}  // namespace

std::span<const ToolInfo> tools() {
  return kTools;
}

const ToolInfo* tool_info(std::string_view key) {
  for (const ToolInfo& tool : kTools) {
    if (tool.key == key) return &tool;
  }
  return nullptr;
}

std::optional<std::string> tool_exe_path(std::string_view key) {
  const ToolInfo* tool = tool_info(key);
  if (tool == nullptr) return std::nullopt;
  auto root = platform::program_root();
  if (!root) return std::nullopt;
  return platform::join_path(platform::join_path(*root, std::string(tool->product_name)),
                             platform::program_file_name(std::string(tool->exe_base)));
}

bool is_installed(std::string_view key) {
  auto program = tool_exe_path(key);
  return program && platform::path_exists(*program);
}

std::optional<std::string> hub_folder() {
  auto root = platform::app_data_root();
  if (!root) return std::nullopt;
  return platform::join_path(*root, kHubIdentifier);
}

Result<std::string> data_folder() {
  auto hub = hub_folder();
  if (!hub) return Failure{"unknown path"};
  auto parent = platform::parent_folder(*hub);
  if (!parent) return Failure{"no roaming dir"};
  return *parent;
}

std::optional<std::string> tool_db_path(const std::string& data_folder, std::string_view key) {
  const ToolInfo* tool = tool_info(key);
  if (tool == nullptr) return std::nullopt;
  return platform::join_path(platform::join_path(data_folder, std::string(tool->identifier)),
                             std::string(tool->db_file));
}

}  // namespace tallowby::suite
