// The asset set compiled into the program against the page folder it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace {

namespace fs = std::filesystem;
using tallowby::shell::embedded_asset_set;
using tallowby::shell::find_asset;

// Binary mode keeps Windows from turning CRLF into LF, which would break the byte comparison. A
// file that can't be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<fs::path> page_files() {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(TALLOWBY_UI_DIR)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  return files;
}

// Forward slashes on every platform: `css\page.css` below the page folder becomes `/css/page.css`.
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
  // Directory iteration has no set order, so the expected keys are sorted here. The embedded ones
  // are compared as they stand, so a set out of order fails too.
  std::sort(expected_keys.begin(), expected_keys.end());

  std::vector<std::string> keys;
  for (const auto& entry : embedded_asset_set().entries) keys.emplace_back(entry.key);
  // The loop above finds files missing from the set; this also finds entries with no file behind
  // them and duplicates.
  EXPECT_EQ(keys, expected_keys) << "entries must be exactly the page files, in key order";
  // Two empty lists would be equal, so one known page must be there.
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/index.html"), keys.end());
}

TEST(EmbeddedAssets, KeysAreComparedExactly) {
  // Near misses of `/index.html`: no case folding, trimming, default page or path clean-up may
  // turn them into a match.
  for (const char* key : {"index.html", "/INDEX.html", "/index.html ", "/", "", "/index.htm",
                          "/../ui/index.html", "//index.html"}) {
    EXPECT_FALSE(find_asset(embedded_asset_set(), key).has_value()) << '"' << key << '"';
  }
}

TEST(BrotliDecompress, RefusesDamagedStreamsAndWrongSizes) {
  const tallowby::shell::AssetEntry& entry = embedded_asset_set().entries.front();
  // The intact stream must pass first, so each refusal below comes from the one argument changed.
  ASSERT_TRUE(tallowby::shell::brotli_decompress(entry.brotli, entry.size).has_value());
  // The size must be exact: one byte too few or too many is refused, even though the stream is
  // whole.
  EXPECT_FALSE(tallowby::shell::brotli_decompress(entry.brotli, entry.size - 1).has_value());
  EXPECT_FALSE(tallowby::shell::brotli_decompress(entry.brotli, entry.size + 1).has_value());
  const std::string truncated(entry.brotli.substr(0, entry.brotli.size() / 2));
  EXPECT_FALSE(tallowby::shell::brotli_decompress(truncated, entry.size).has_value());
  EXPECT_FALSE(tallowby::shell::brotli_decompress("not brotli at all", entry.size).has_value());
}

}  // namespace
