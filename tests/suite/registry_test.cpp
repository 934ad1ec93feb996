#include "suite/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/platform.h"
#include "support/sandbox.h"

namespace tallowby::suite {
namespace {

using testing::Sandbox;

// Each tool keeps its program and its database where the tool itself puts them:
// these locations are the tools' own, written here as they stand on disk, not taken
// from the registry. (The invoice tool's database is "invoices.db".)
TEST(Registry, FindsEachToolWhereTheToolKeepsItsProgramAndDatabase) {
  struct Place {
    const char* key;
    const char* program_folder;  // below the program root
    const char* program;         // without the OS's suffix
    const char* data_folder;     // below the data folder
    const char* database;
  };
  const Place places[] = {
      {"expenses", "Tallowby Expenses", "expenses", "com.tallowby.expenses", "expenses.db"},
      {"invoice", "Tallowby Invoice", "invoice", "com.tallowby.invoice", "invoices.db"},
      {"quotes", "Tallowby Quotes", "quotes", "com.tallowby.quotes", "quotes.db"},
      {"inventory", "Tallowby Inventory", "inventory", "com.tallowby.inventory", "inventory.db"},
      {"crm", "Tallowby CRM", "crm", "com.tallowby.crm", "crm.db"},
  };
  // Every registry row is one of the tools, each once, in the suite's order.
  ASSERT_EQ(tools().size(), std::size(places));
  for (std::size_t i = 0; i < tools().size(); ++i) EXPECT_EQ(tools()[i].key, places[i].key);

  using platform::join_path;
  for (const Place& place : places) {
    SCOPED_TRACE(place.key);
    Sandbox sandbox;
    const std::string folder = join_path(sandbox.data_home(), place.program_folder);
    const std::string program = join_path(folder, platform::program_file_name(place.program));
    std::filesystem::create_directories(folder);
    testing::write_text_file(program, "");
    // Present is that tool alone.
    for (const ToolInfo& tool : tools()) EXPECT_EQ(is_installed(tool.key), tool.key == place.key);
    EXPECT_EQ(tool_program_path(place.key), program);
    EXPECT_EQ(tool_db_path(sandbox.data_home(), place.key),
              join_path(join_path(sandbox.data_home(), place.data_folder), place.database));
  }
}

TEST(Registry, MatchesKeysExactly) {
  const char* not_keys[] = {
      "Invoice",      "EXPENSES",         " crm", "crm ", "", "invoices", "crm\n",
      "Tallowby CRM", "com.tallowby.crm", "quote"};
  Sandbox sandbox;
  for (const char* key : not_keys) {
    EXPECT_EQ(tool_info(key), nullptr) << '"' << key << '"';
    EXPECT_EQ(tool_program_path(key), std::nullopt) << '"' << key << '"';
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

// The table's parts name each other: a figure's tool, a need's tool and figure, a
// card's figure, a figure made of others. A name that matches nothing would make a
// figure silently unread, a card blank or a page figure never known.
TEST(Registry, EveryNameInTheTableNamesSomethingInIt) {
  const auto has_figure = [](std::string_view tool, std::string_view field) {
    for (const Figure& figure : figures()) {
      if (figure.field == field && (figure.tool == tool || figure.tool.empty())) return true;
    }
    return false;
  };
  std::vector<int> card_orders;
  std::vector<int> name_orders;
  for (const ToolInfo& tool : tools()) {
    SCOPED_TRACE(tool.key);
    EXPECT_TRUE(has_figure(tool.key, tool.card.stat)) << tool.card.stat;
    card_orders.push_back(tool.card.order);
    if (tool.name_order > 0) name_orders.push_back(tool.name_order);
    EXPECT_FALSE(tool.name.empty());
    EXPECT_FALSE(tool.table.empty());
  }
  std::sort(card_orders.begin(), card_orders.end());
  for (std::size_t i = 0; i < card_orders.size(); ++i) EXPECT_EQ(card_orders[i], int(i));
  std::sort(name_orders.begin(), name_orders.end());
  EXPECT_EQ(std::adjacent_find(name_orders.begin(), name_orders.end()), name_orders.end());

  bool dashboard_part = false;  // the Summary's figures come first
  for (const Figure& figure : figures()) {
    SCOPED_TRACE(figure.field);
    if (figure.member != Member::summary) dashboard_part = true;
    EXPECT_FALSE(dashboard_part && figure.member == Member::summary);
    if (figure.aggregate == Aggregate::difference || figure.aggregate == Aggregate::same_as) {
      for (const std::string_view part : figure.made_of) {
        if (part.empty()) continue;
        bool found = false;
        for (const Figure& other : figures()) {
          found = found || (other.field == part && other.member == Member::summary);
        }
        EXPECT_TRUE(found) << part;
      }
    } else {
      EXPECT_NE(tool_info(figure.tool), nullptr) << figure.tool;
      EXPECT_EQ(figure.value.empty(), figure.aggregate == Aggregate::count);
    }
  }
  for (const Need& need : needs()) {
    EXPECT_TRUE(tool_info(need.tool) != nullptr && has_figure(need.tool, need.field))
        << need.page_figure << ": " << need.tool << " " << need.field;
  }
}

}  // namespace
}  // namespace tallowby::suite
