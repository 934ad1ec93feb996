// The asset set compiled into the program against the page folder it came from.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace {

namespace fs = std::filesystem;
using tallowby::shell::embedded_asset_set;
using tallowby::shell::find_asset;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// SHA-256 by coreutils, then Base64: computed apart from the generator's own code.
std::string independent_hash_text(const fs::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  EXPECT_NE(pipe, nullptr);
  std::array<char, 65> hex{};
  EXPECT_EQ(std::fread(hex.data(), 1, 64, pipe.get()), 64u);
  std::array<guchar, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<guchar>(std::stoi(std::string(hex.data() + 2 * i, 2), nullptr, 16));
  }
  g_autofree gchar* base64 = g_base64_encode(digest.data(), digest.size());
  return "'sha256-" + std::string(base64) + "'";
}

std::vector<fs::path> page_files() {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(TALLOWBY_UI_DIR)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  return files;
}

std::string key_of(const fs::path& file) {
  return "/" + file.lexically_relative(TALLOWBY_UI_DIR).generic_string();
}

TEST(EmbeddedAssets, EveryPageFileDecompressesByteForByteUnderItsKey) {
  std::vector<std::string> expected_keys;
  for (const fs::path& file : page_files()) {
    const std::string key = key_of(file);
    expected_keys.push_back(key);
    const auto served = find_asset(embedded_asset_set(), key);
    ASSERT_TRUE(served.has_value()) << key;
    // Compared as a flag: a page file is too long to print usefully on a mismatch.
    EXPECT_TRUE(*served == read_file(file)) << key << " differs from " << file;
  }
  std::sort(expected_keys.begin(), expected_keys.end());

  std::vector<std::string> keys;
  for (const auto& entry : embedded_asset_set().entries) keys.emplace_back(entry.key);
  EXPECT_EQ(keys, expected_keys) << "entries must be exactly the page files, in key order";
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/index.html"), keys.end());
}

TEST(EmbeddedAssets, ScriptHashesAreTheScriptsContentHashesInKeyOrder) {
  std::vector<fs::path> scripts;
  for (const fs::path& file : page_files()) {
    if (file.extension() == ".js") scripts.push_back(file);
  }
  std::sort(scripts.begin(), scripts.end(),
            [](const fs::path& a, const fs::path& b) { return key_of(a) < key_of(b); });

  const auto hashes = embedded_asset_set().script_hashes;
  ASSERT_EQ(hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(hashes[i].size(), 53u);
    EXPECT_EQ(hashes[i].substr(0, 8), "'sha256-");
    EXPECT_EQ(std::string(hashes[i]), independent_hash_text(scripts[i])) << scripts[i];
  }
}

TEST(EmbeddedAssets, EntryPageHasNoInlineScriptHashes) {
  EXPECT_TRUE(tallowby::shell::document_script_hashes(embedded_asset_set(), "/index.html").empty());
}

TEST(EmbeddedAssets, KeysAreComparedExactly) {
  for (const char* key : {"index.html", "/INDEX.html", "/index.html ", "/", "", "/index.htm",
                          "/../ui/index.html", "//index.html"}) {
    EXPECT_FALSE(find_asset(embedded_asset_set(), key).has_value()) << '"' << key << '"';
  }
}

TEST(BrotliDecompress, RefusesDamagedStreamsAndWrongSizes) {
  const tallowby::shell::AssetEntry& entry = embedded_asset_set().entries.front();
  ASSERT_TRUE(tallowby::shell::brotli_decompress(entry.brotli, entry.size).has_value());
  EXPECT_FALSE(tallowby::shell::brotli_decompress(entry.brotli, entry.size - 1).has_value());
  EXPECT_FALSE(tallowby::shell::brotli_decompress(entry.brotli, entry.size + 1).has_value());
  const std::string truncated(entry.brotli.substr(0, entry.brotli.size() / 2));
  EXPECT_FALSE(tallowby::shell::brotli_decompress(truncated, entry.size).has_value());
  EXPECT_FALSE(tallowby::shell::brotli_decompress("not brotli at all", entry.size).has_value());
}

}  // namespace
