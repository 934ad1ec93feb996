// Turns the page folder into the compiled-in asset set: every file becomes an entry
// keyed "/<relative path>", its bytes Brotli-compressed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tallowby::tools {

struct BuiltAsset {
  std::string key;         // "/" + path relative to the page folder, forward slashes
  std::string bytes;       // the file exactly as written
  std::string compressed;  // `bytes` as one Brotli stream
};

struct BuiltAssetSet {
  std::vector<BuiltAsset> entries;  // in key order
};

Result<BuiltAssetSet> build_asset_set(const std::filesystem::path& folder);

// C++ source that defines tallowby::shell::embedded_asset_set() over `set`.
std::string asset_set_source(const BuiltAssetSet& set);

}  // namespace tallowby::tools
