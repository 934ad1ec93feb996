// Locations on Windows: programs under LOCALAPPDATA, data under the RoamingAppData
// known folder, both joined with backslashes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "suite/registry.h"
#include "support/sandbox.h"

namespace tallowby::suite {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

TEST(Registry, FormsProgramLocationsFromLocalAppData) {
  Sandbox sandbox;
  struct Case {
    std::optional<std::string> local_app_data;
    std::optional<std::string> expenses;
  };
  const Case cases[] = {
      {"C:\\Users\\Public\\AppData\\Local",
       "C:\\Users\\Public\\AppData\\Local\\Tallowby Expenses\\expenses.exe"},
      // No doubled separator after a value that ends in one.
      {"C:\\Users\\Public\\AppData\\Local\\",
       "C:\\Users\\Public\\AppData\\Local\\Tallowby Expenses\\expenses.exe"},
      // Set but empty: a location relative to the current folder.
      {"", "Tallowby Expenses\\expenses.exe"},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    c.local_app_data ? sandbox.environment().set("LOCALAPPDATA", *c.local_app_data)
                     : sandbox.environment().unset("LOCALAPPDATA");
    EXPECT_EQ(tool_program_path("expenses"), c.expenses) << c.local_app_data.value_or("<unset>");
    EXPECT_EQ(is_installed("expenses"), false);
  }
  sandbox.environment().set("LOCALAPPDATA", "D:\\L");
  EXPECT_EQ(tool_program_path("invoice"), "D:\\L\\Tallowby Invoice\\invoice.exe");
  EXPECT_EQ(tool_program_path("crm"), "D:\\L\\Tallowby CRM\\crm.exe");

  // Not valid UTF-16: no location at all, so no tool counts as installed.
  sandbox.environment().set("LOCALAPPDATA", sandbox.data_home());
  sandbox.install_tool("crm");
  ASSERT_TRUE(is_installed("crm"));
  const std::wstring unpaired = fs::path(sandbox.data_home()).wstring() + L"\xd800";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", unpaired.c_str()));
  EXPECT_EQ(tool_program_path("crm"), std::nullopt);
  EXPECT_FALSE(is_installed("crm"));
}

TEST(Registry, FormsDatabaseLocationsWithBackslashes) {
  EXPECT_EQ(tool_db_path("C:\\Users\\Public\\AppData\\Roaming", "invoice"),
            "C:\\Users\\Public\\AppData\\Roaming\\com.tallowby.invoice\\invoices.db");
  EXPECT_EQ(tool_db_path("D:\\", "expenses"), "D:\\com.tallowby.expenses\\expenses.db");
  EXPECT_EQ(tool_db_path("", "crm"), "com.tallowby.crm\\crm.db");
}

TEST(Registry, DataFolderIsTheParentOfTheHubFolderInRoamingAppData) {
  Sandbox sandbox;
  EXPECT_EQ(hub_folder().value(), sandbox.data_home() + "\\com.tallowby.dashboard");
  auto folder = data_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), sandbox.data_home());

  // The known folder can't be given (here: it names a folder that does not exist).
  sandbox.clear_data_home();
  EXPECT_EQ(hub_folder().value(), std::nullopt);
  folder = data_folder();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "unknown path");
}

TEST(Registry, OnlyTheExeNameIsTheProgram) {
  Sandbox sandbox;
  testing::write_text_file(sandbox.data_home() + "\\Tallowby Quotes\\quotes", "x");
  EXPECT_FALSE(is_installed("quotes"));
  testing::write_text_file(sandbox.data_home() + "\\Tallowby Quotes\\quotes.exe", "x");
  EXPECT_TRUE(is_installed("quotes"));
}

// With LOCALAPPDATA set but empty the location is relative, and the presence test
// resolves it against the current folder.
TEST(Registry, EmptyLocalAppDataIsResolvedAgainstTheCurrentFolder) {
  Sandbox sandbox;
  const fs::path previous = fs::current_path();
  fs::current_path(sandbox.data_home());
  sandbox.environment().set("LOCALAPPDATA", "");
  const bool before = is_installed("quotes");
  testing::write_text_file(sandbox.data_home() + "\\Tallowby Quotes\\quotes.exe", "x");
  const bool after = is_installed("quotes");
  fs::current_path(previous);
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace tallowby::suite
