// The build step that turns a page folder into the asset set, run on temporary copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "asset_builder.h"
#include "shell/assets.h"

namespace {

namespace fs = std::filesystem;
using tallowby::tools::build_asset_set;
using tallowby::tools::BuiltAssetSet;

// Runs build_asset_set on a throwaway copy of the page folder, so that a test can edit files and
// build again. The fixture makes the copy before each test and deletes it afterwards; write()
// changes it and build() unwraps the result. The last test goes without the fixture, because it
// needs a folder that does not exist.
class PageCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run's seed and the test's name go into the folder name, so tests of one run do not share
    // a copy.
    folder_ =
        fs::temp_directory_path() /
        ("tallowby-assets-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run that stopped before TearDown may have left this folder, and fs::copy reports
    // an error for a file that already exists.
    fs::remove_all(folder_);
    fs::copy(TALLOWBY_UI_DIR, folder_, fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& name, const std::string& text) {
    fs::create_directories((folder_ / name).parent_path());
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  BuiltAssetSet build() {
    auto set = build_asset_set(folder_);
    EXPECT_TRUE(set.ok()) << (set.ok() ? "" : set.error());
    // A failed build is recorded above, and the test then goes on with an empty set.
    return set.ok() ? std::move(set).value() : BuiltAssetSet{};
  }

  fs::path folder_;
};

TEST_F(PageCopy, ChangingOneScriptChangesOnlyItsEntry) {
  const BuiltAssetSet before = build();
  // Whichever script the page has first: the test holds for any page.
  const auto script_entry =
      std::find_if(before.entries.begin(), before.entries.end(),
                   [](const auto& entry) { return entry.key.ends_with(".js"); });
  ASSERT_NE(script_entry, before.entries.end());
  const std::string key = script_entry->key;
  std::string script = script_entry->bytes;
  ASSERT_FALSE(script.empty());
  // Swaps one byte for a different one and keeps the length: an 'x' becomes 'y', anything else
  // becomes 'x'.
  script[script.size() / 2] = script[script.size() / 2] == 'x' ? 'y' : 'x';
  // Without its leading slash the key is a relative path; an absolute one would replace folder_
  // when joined to it.
  write(key.substr(1), script);
  const BuiltAssetSet after = build();

  ASSERT_EQ(before.entries.size(), after.entries.size());
  for (std::size_t i = 0; i < before.entries.size(); ++i) {
    ASSERT_EQ(before.entries[i].key, after.entries[i].key);
    const bool changed = before.entries[i].compressed != after.entries[i].compressed;
    EXPECT_EQ(changed, before.entries[i].key == key) << before.entries[i].key;
  }
}

TEST_F(PageCopy, EveryFileBecomesAnEntryKeyedByItsPathInKeyOrder) {
  write("sub/deep/extra.css", "b{}");
  write("a.js", "");  // an empty file is still a file
  const BuiltAssetSet set = build();
  std::vector<std::string> keys;
  for (const auto& entry : set.entries) {
    keys.push_back(entry.key);
    // Round trip through the same decoder the program serves with.
    const auto decoded = tallowby::shell::brotli_decompress(entry.compressed, entry.bytes.size());
    ASSERT_TRUE(decoded.has_value()) << entry.key;
    EXPECT_EQ(*decoded, entry.bytes) << entry.key;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/sub/deep/extra.css"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/a.js"), keys.end());
}

TEST(BuildAssetSet, MissingFolderIsAFailure) {
  const auto set = build_asset_set("/nonexistent/tallowby-page");
  ASSERT_FALSE(set.ok());
  EXPECT_NE(set.error().find("/nonexistent/tallowby-page"), std::string::npos);
}

}  // namespace
