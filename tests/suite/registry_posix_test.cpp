// Locations on POSIX: '/' joins under the data home, and symbolic links.
#include <gtest/gtest.h>

#include <filesystem>

#include "suite/registry.h"
#include "support/sandbox.h"

namespace tallowby::suite {
namespace {

using testing::Sandbox;

TEST(Registry, FormsProgramLocationsFromTheDataHome) {
  Sandbox sandbox;
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expenses;
  };
  const Case cases[] = {
      {"/srv/ann", "/home/ann", "/srv/ann/Tallowby Expenses/expenses"},
      {"/srv/ann/", "/home/ann", "/srv/ann/Tallowby Expenses/expenses"},
      {std::nullopt, "/home/ann", "/home/ann/.local/share/Tallowby Expenses/expenses"},
      {"not/absolute", "/home/ann", "/home/ann/.local/share/Tallowby Expenses/expenses"},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    c.xdg ? sandbox.environment().set("XDG_DATA_HOME", *c.xdg)
          : sandbox.environment().unset("XDG_DATA_HOME");
    c.home ? sandbox.environment().set("HOME", *c.home) : sandbox.environment().unset("HOME");
    EXPECT_EQ(tool_program_path("expenses"), c.expenses)
        << c.xdg.value_or("<unset>") << " " << c.home.value_or("<unset>");
  }
  sandbox.environment().set("XDG_DATA_HOME", "/d");
  EXPECT_EQ(tool_program_path("invoice"), "/d/Tallowby Invoice/invoice");
  EXPECT_EQ(tool_program_path("crm"), "/d/Tallowby CRM/crm");
}

TEST(Registry, FormsDatabaseLocationsWithoutTouchingFiles) {
  EXPECT_EQ(tool_db_path("/d", "invoice"), "/d/com.tallowby.invoice/invoices.db");
  EXPECT_EQ(tool_db_path("/d/", "expenses"), "/d/com.tallowby.expenses/expenses.db");
  EXPECT_EQ(tool_db_path("", "crm"), "com.tallowby.crm/crm.db");
  EXPECT_EQ(tool_db_path("/no/such/folder", "inventory"),
            "/no/such/folder/com.tallowby.inventory/inventory.db");
}

TEST(Registry, DataFolderIsTheParentOfTheHubFolder) {
  Sandbox sandbox;
  EXPECT_EQ(hub_folder().value(), sandbox.data_home() + "/com.tallowby.dashboard");
  auto folder = data_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), sandbox.data_home());

  sandbox.environment().unset("XDG_DATA_HOME");
  folder = data_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), sandbox.home() + "/.local/share");

  sandbox.environment().set("XDG_DATA_HOME", "/");
  folder = data_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), "/");

  sandbox.clear_data_home();
  EXPECT_EQ(hub_folder().value(), std::nullopt);
  folder = data_folder();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "unknown path");

  // A home that can't be named is said, not replaced by the default folder.
  sandbox.environment().set("HOME", sandbox.home());
  sandbox.environment().set("XDG_DATA_HOME", sandbox.data_home() + "\xff");
  EXPECT_EQ(data_folder().error(), "XDG_DATA_HOME is not valid UTF-8");
  EXPECT_EQ(hub_folder().error(), "XDG_DATA_HOME is not valid UTF-8");
  sandbox.environment().unset("XDG_DATA_HOME");
  sandbox.environment().set("HOME", sandbox.home() + "\xff");
  EXPECT_EQ(data_folder().error(), "HOME is not valid UTF-8");
}

TEST(Registry, ABrokenLinkAtTheProgramLocationIsNotPresence) {
  Sandbox sandbox;
  sandbox.install_broken_link_as_program("quotes");
  EXPECT_FALSE(is_installed("quotes"));
}

}  // namespace
}  // namespace tallowby::suite
