#include "suite/registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.h"

namespace tallowby::suite {
namespace {

using testing::Sandbox;

TEST(Registry, HasTheFiveToolsInSuiteOrder) {
  struct Row {
    const char* key;
    const char* product_name;
    const char* exe_base;
    const char* identifier;
    const char* db_file;
  };
  const Row expected[] = {
      {"expenses", "Tallowby Expenses", "expenses", "com.tallowby.expenses", "expenses.db"},
      {"invoice", "Tallowby Invoice", "invoice", "com.tallowby.invoice", "invoices.db"},
      {"quotes", "Tallowby Quotes", "quotes", "com.tallowby.quotes", "quotes.db"},
      {"inventory", "Tallowby Inventory", "inventory", "com.tallowby.inventory", "inventory.db"},
      {"crm", "Tallowby CRM", "crm", "com.tallowby.crm", "crm.db"},
  };
  ASSERT_EQ(tools().size(), std::size(expected));
  for (std::size_t i = 0; i < tools().size(); ++i) {
    const ToolInfo& tool = tools()[i];
    EXPECT_EQ(tool.key, expected[i].key);
    EXPECT_EQ(tool.product_name, expected[i].product_name);
    EXPECT_EQ(tool.exe_base, expected[i].exe_base);
    EXPECT_EQ(tool.identifier, expected[i].identifier);
    EXPECT_EQ(tool.db_file, expected[i].db_file);
    EXPECT_EQ(tool_info(tool.key), &tool);
  }
}

TEST(Registry, MatchesKeysExactly) {
  const char* not_keys[] = {
      "Invoice",      "EXPENSES",         " crm", "crm ", "", "invoices", "crm\n",
      "Tallowby CRM", "com.tallowby.crm", "quote"};
  Sandbox sandbox;
  for (const char* key : not_keys) {
    EXPECT_EQ(tool_info(key), nullptr) << '"' << key << '"';
    EXPECT_EQ(tool_exe_path(key), std::nullopt) << '"' << key << '"';
    EXPECT_EQ(tool_db_path(sandbox.data_home(), key), std::nullopt) << '"' << key << '"';
    EXPECT_FALSE(is_installed(key)) << '"' << key << '"';
  }
  // A key with an embedded NUL is not "crm" even though its C string would be.
  EXPECT_EQ(tool_info(std::string_view("crm\0x", 5)), nullptr);
}

TEST(Registry, PresenceFollowsWhatStandsAtTheProgramLocation) {
  Sandbox sandbox;
  for (const ToolInfo& tool : tools()) EXPECT_FALSE(is_installed(tool.key)) << tool.key;

  sandbox.install_tool("expenses");
  sandbox.install_folder_as_program("invoice");  // a folder named like the program
  // A database alone does not make a tool present.
  sandbox.create_database("inventory", "CREATE TABLE t(x);");
  // A program file that can't be run still counts: presence is only "something is there".
  testing::write_text_file(sandbox.program_path("crm"), "not a program");

  EXPECT_TRUE(is_installed("expenses"));
  EXPECT_TRUE(is_installed("invoice"));
  EXPECT_FALSE(is_installed("quotes"));
  EXPECT_FALSE(is_installed("inventory"));
  EXPECT_TRUE(is_installed("crm"));

  // Nothing is cached: removing the program is seen on the next call.
  std::filesystem::remove(sandbox.program_path("expenses"));
  EXPECT_FALSE(is_installed("expenses"));

  sandbox.clear_data_home();
  for (const ToolInfo& tool : tools()) EXPECT_FALSE(is_installed(tool.key)) << tool.key;
}

}  // namespace
}  // namespace tallowby::suite
