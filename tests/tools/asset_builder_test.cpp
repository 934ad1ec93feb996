// The build step that turns a page folder into the asset set, run on temporary copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asset_builder.h"
#include "shell/assets.h"

namespace {

namespace fs = std::filesystem;
using tallowby::tools::build_asset_set;
using tallowby::tools::BuiltAssetSet;

class PageCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("tallowby-assets-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
    return set.ok() ? std::move(set).value() : BuiltAssetSet{};
  }

  fs::path folder_;
};

TEST_F(PageCopy, ChangingOneScriptChangesOnlyItsEntryAndHash) {
  const BuiltAssetSet before = build();
  std::ifstream in(folder_ / "main.js", std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ASSERT_FALSE(script.empty());
  script[script.size() / 2] = script[script.size() / 2] == 'x' ? 'y' : 'x';
  write("main.js", script);
  const BuiltAssetSet after = build();

  ASSERT_EQ(before.entries.size(), after.entries.size());
  for (std::size_t i = 0; i < before.entries.size(); ++i) {
    ASSERT_EQ(before.entries[i].key, after.entries[i].key);
    const bool changed = before.entries[i].compressed != after.entries[i].compressed;
    EXPECT_EQ(changed, before.entries[i].key == "/main.js") << before.entries[i].key;
  }
  // The hashes follow the scripts in key order.
  std::vector<std::string> scripts;
  for (const auto& entry : before.entries) {
    if (entry.key.ends_with(".js")) scripts.push_back(entry.key);
  }
  ASSERT_EQ(before.script_hashes.size(), scripts.size());
  ASSERT_EQ(after.script_hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(before.script_hashes[i] != after.script_hashes[i], scripts[i] == "/main.js")
        << scripts[i];
    if (scripts[i] == "/main.js") {
      EXPECT_EQ(after.script_hashes[i], tallowby::tools::script_hash_text(script));
    }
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
  // a.js and the page's own scripts.
  EXPECT_EQ(
      set.script_hashes.size(),
      static_cast<std::size_t>(std::count_if(
          keys.begin(), keys.end(), [](const std::string& key) { return key.ends_with(".js"); })));
  EXPECT_EQ(set.script_hashes[0], tallowby::tools::script_hash_text(""));
}

TEST(ScriptHashText, MatchesKnownDigests) {
  // SHA-256 of "" and of "abc", as published in FIPS 180-2, in Base64.
  EXPECT_EQ(tallowby::tools::script_hash_text(""),
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(tallowby::tools::script_hash_text("abc"),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(InlineScripts, OnlyBlocksWithoutSrcCount) {
  struct Case {
    const char* html;
    std::vector<std::string> scripts;
  };
  const Case cases[] = {
      {"<script src=\"db.js\"></script><script src=app.js></script>", {}},
      {"<p onclick=\"load()\">x</p>", {}},
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT type=\"module\">b()</SCRIPT >", {"b()"}},
      {"<script data-src=\"x\">c()</script><script\nsrc=\"y.js\"></script>", {"c()"}},
      {"<scripts>no</scripts><script>d()</script>", {"d()"}},
      {"<script>unterminated", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tallowby::tools::inline_scripts(c.html), c.scripts) << c.html;
  }
}

TEST(BuildAssetSet, MissingFolderIsAFailure) {
  const auto set = build_asset_set("/nonexistent/tallowby-page");
  ASSERT_FALSE(set.ok());
  EXPECT_NE(set.error().find("/nonexistent/tallowby-page"), std::string::npos);
}

}  // namespace
