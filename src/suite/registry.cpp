/*
 * Answers where each tool's program and database live, from one constant table and from roots
 * asked of the platform on each call. Key lookups go through tool_info, so an unknown key ends as
 * an empty optional in the path functions and as false in is_installed. The program side runs from
 * program_root to tool_program_path; the data side runs from data_home through hub_folder to
 * data_folder, whose result is the kind of folder tool_db_path takes. The table is the only state
 * held here.
 */
#include "suite/registry.h"

#include "identity/identity.h"
#include "platform/platform.h"

namespace tallowby::suite {

namespace {

// The invoice tool's database is "invoices.db" although its key and program are
// "invoice": the tool itself chose that name, so it must be kept.
constexpr ToolInfo kTools[] = {
    {"expenses",
     "Expenses",
     "Tallowby Expenses",
     "expenses",
     "com.tallowby.expenses",
     "expenses.db",
     2,
     "expenses",
     "amount expense_date",
     "amount",
     "amount",
     "amounts",
     {4, "$99", "Log expense", "Log what the business spends", "expenses_month", true,
      "this month"}},
    {"invoice",
     "Invoice",
     "Tallowby Invoice",
     "invoice",
     "com.tallowby.invoice",
     "invoices.db",
     1,
     "invoices",
     "total status paid_date due_date",
     "total",
     "amount",
     "amounts",
     {0, "$249", "New invoice", "Bill your customers and see who has paid", "outstanding", true,
      "outstanding"}},
    {"quotes",
     "Quotes",
     "Tallowby Quotes",
     "quotes",
     "com.tallowby.quotes",
     "quotes.db",
     3,
     "quotes",
     "status",
     "",
     "",
     "",
     {1, "$199", "New quote", "Send quotes and follow the open ones", "open_quotes", false,
      "open"}},
    {"inventory",
     "Inventory",
     "Tallowby Inventory",
     "inventory",
     "com.tallowby.inventory",
     "inventory.db",
     4,
     "inventory",
     "quantity low_stock unit_cost",
     "quantity unit_cost",
     "quantity or cost",
     "quantities or costs",
     {2, "$279", "Add item", "Know what is in stock and what runs low", "stock_value", true,
      "in stock"}},
    {"crm",
     "CRM",
     "Tallowby CRM",
     "crm",
     "com.tallowby.crm",
     "crm.db",
     0,
     "customers",
     "next_action",
     "",
     "",
     "",
     {3, "$19", "New contact", "Keep your contacts and who to call back", "contacts", false,
      "contacts"}},
};

}  // namespace

std::span<const ToolInfo> tools() {
  // The span views the static table, so it and the string views in its rows stay valid until the
  // program ends.
  return kTools;
}

const ToolInfo* tool_info(std::string_view key) {
  // Loops by reference because the address returned must be that of the table's row, not of a
  // local copy.
  for (const ToolInfo& tool : kTools) {
    if (tool.key == key) return &tool;
  }
  return nullptr;
}

std::optional<std::string> tool_program_path(std::string_view key) {
  const ToolInfo* tool = tool_info(key);
  if (tool == nullptr) return std::nullopt;
  auto root = platform::program_root();
  if (!root) return std::nullopt;
  return platform::join_path(platform::join_path(*root, std::string(tool->program_folder)),
                             platform::program_file_name(std::string(tool->program)));
}

bool is_installed(std::string_view key) {
  auto program = tool_program_path(key);
  // The optional is tested before it is dereferenced: an unknown key or a missing program root
  // gives false without asking the file system.
  return program && platform::path_exists(*program);
}

Result<std::optional<std::string>> hub_folder() {
  auto root = platform::data_home();
  if (!root.ok()) return Failure{root.error()};
  // A missing data home is a success that holds nullopt, kept apart from a failure; data_folder is
  // what turns it into "unknown path".
  if (!root.value()) return std::optional<std::string>();
  return std::optional<std::string>(
      platform::join_path(*root.value(), std::string(identity::kIdentifier)));
}

Result<std::string> data_folder() {
  auto hub = hub_folder();
  if (!hub.ok()) return Failure{hub.error()};
  if (!hub.value()) return Failure{"unknown path"};
  auto parent = platform::parent_folder(*hub.value());
  if (!parent) return Failure{"no roaming dir"};
  return *parent;
}

std::optional<std::string> tool_db_path(const std::string& data_folder, std::string_view key) {
  const ToolInfo* tool = tool_info(key);
  if (tool == nullptr) return std::nullopt;
  // For "invoice" the path ends in com.tallowby.invoice and then invoices.db: both parts come from
  // the row, not from the key.
  return platform::join_path(platform::join_path(data_folder, std::string(tool->identifier)),
                             std::string(tool->database));
}

}  // namespace tallowby::suite
