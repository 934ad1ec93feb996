#include "suite/registry.h"
#include "suite/figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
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
  // These tools are in the registry, in this order among themselves; a tool added to
  // the suite may stand anywhere beside them, and no key is there twice.
  std::vector<std::string_view> known;
  for (const ToolInfo& tool : tools()) {
    EXPECT_EQ(tool_info(tool.key), &tool) << tool.key;
    for (const Place& place : places) {
      if (tool.key == place.key) known.push_back(tool.key);
    }
  }
  ASSERT_EQ(known.size(), std::size(places));
  for (std::size_t i = 0; i < known.size(); ++i) EXPECT_EQ(known[i], places[i].key);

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

// The table's parts name each other: a figure's tool, a card's figure, a figure made
// of others. A name that matches nothing would make a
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
    if (figure.holder != Holder::summary) dashboard_part = true;
    EXPECT_FALSE(dashboard_part && figure.holder == Holder::summary);
    if (figure.measure == Measure::difference) {
      for (const std::string_view part : figure.made_of) {
        const bool found = std::any_of(figures().begin(), figures().end(), [&](const Figure& f) {
          return f.field == part && f.holder == Holder::summary;
        });
        EXPECT_TRUE(found) << part;
      }
    } else {
      EXPECT_NE(tool_info(figure.tool), nullptr) << figure.tool;
      EXPECT_EQ(figure.value.empty(), figure.measure == Measure::count);
      // A dated figure names the column that dates it, and only a dated one does.
      EXPECT_EQ(figure.dated_by.empty(), figure.spans == Spans::none) << figure.part;
    }
  }
}

// The names of the columns a piece of a figure's SQL reads: every word that is not
// quoted text, a parameter (:today), a function (substr) or a keyword.
std::set<std::string> columns_named(std::string_view sql) {
  static const std::set<std::string> keywords = {
      "AND",  "OR",   "NOT", "IS", "NULL", "IN",      "LIKE", "CASE", "WHEN",
      "THEN", "ELSE", "END", "AS", "CAST", "INTEGER", "REAL", "TEXT", "BETWEEN"};
  std::set<std::string> found;
  for (std::size_t i = 0; i < sql.size();) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c == '\'') {
      const std::size_t close = sql.find('\'', i + 1);
      i = close == std::string_view::npos ? sql.size() : close + 1;
    } else if (std::isalpha(c) || c == '_') {
      std::size_t end = i;
      while (end < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) {
        ++end;
      }
      const std::string word{sql.substr(i, end - i)};
      const bool parameter = i > 0 && sql[i - 1] == ':';
      const bool function = end < sql.size() && sql[end] == '(';
      if (!parameter && !function && !keywords.contains(word)) found.insert(word);
      i = end;
    } else if (std::isdigit(c)) {
      while (i < sql.size() && std::isalnum(static_cast<unsigned char>(sql[i]))) ++i;
    } else {
      ++i;
    }
  }
  return found;
}

// A tool's `columns` are what its figures' SQL names, no more and no fewer: the reader
// tells "no such column" from "not a Tallowby database" by them, so one left out
// would make a tool's file with that column missing read as no Tallowby database at
// all, and one too many would make a good file unread.
TEST(Registry, EachToolsColumnsAreTheColumnsItsFiguresRead) {
  for (const ToolInfo& tool : tools()) {
    SCOPED_TRACE(tool.key);
    std::set<std::string> read;
    for (const Figure& figure : figures()) {
      if (figure.tool != tool.key) continue;
      read.merge(columns_named(figure.value));
      read.merge(columns_named(figure.rows));
      read.merge(columns_named(figure.dated_by));
    }
    std::set<std::string> listed;
    std::istringstream words{std::string(tool.columns)};
    for (std::string word; words >> word;) listed.insert(word);
    EXPECT_EQ(listed, read);
    // The summed values are among them.
    std::istringstream summed{std::string(tool.summed)};
    for (std::string word; summed >> word;) EXPECT_TRUE(listed.contains(word)) << word;
  }
}

TEST(Registry, ColumnsNamedSkipsWhatIsNotAColumn) {
  EXPECT_EQ(columns_named("status='paid' AND substr(paid_date,1,7)=:month_0"),
            (std::set<std::string>{"status", "paid_date"}));
  EXPECT_EQ(columns_named("quantity*unit_cost"), (std::set<std::string>{"quantity", "unit_cost"}));
  EXPECT_EQ(columns_named("low_stock>0 AND x IS NOT NULL AND 'a b'=y"),
            (std::set<std::string>{"low_stock", "x", "y"}));
}

}  // namespace
}  // namespace tallowby::suite
