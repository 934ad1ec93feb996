// The page compiled into the program: one Brotli-compressed entry per page file,
// keyed "/<path>". The content policy names the page's own origin rather than each
// script's hash, so the set carries no hashes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowby::shell {

struct AssetEntry {
  std::string_view key;     // "/index.html": the file's path under the page folder
  std::string_view brotli;  // the file's bytes as one Brotli stream
  std::size_t size;         // the file's size before compression
};

struct AssetSet {
  std::span<const AssetEntry> entries;  // sorted by key
};

// The set generated from the page folder at build time.
const AssetSet& embedded_asset_set();

// The decompressed bytes of the entry under `key` (compared exactly), or nullopt when
// there is no such entry or its data does not decompress to its recorded size.
std::optional<std::string> find_asset(const AssetSet& set, std::string_view key);

// Decompresses one Brotli stream that must yield exactly `size` bytes.
std::optional<std::string> brotli_decompress(std::string_view stream, std::size_t size);

}  // namespace tallowby::shell
