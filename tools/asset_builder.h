// Turns the page folder into the compiled-in asset set: every file becomes an entry
// keyed "/<relative path>", its bytes Brotli-compressed, plus the script hash lists.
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

struct BuiltDocumentHashes {
  std::string key;
  std::vector<std::string> inline_script_hashes;
};

struct BuiltAssetSet {
  std::vector<BuiltAsset> entries;             // in key order
  std::vector<std::string> script_hashes;      // one per ".js" entry, in key order
  std::vector<BuiltDocumentHashes> documents;  // one per ".html" entry, in key order
};

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string script_hash_text(std::string_view bytes);

// The bodies of the document's inline script blocks (those without a src attribute),
// in document order.
std::vector<std::string> inline_scripts(std::string_view html);

Result<BuiltAssetSet> build_asset_set(const std::filesystem::path& folder);

// C++ source that defines tallowby::shell::embedded_asset_set() over `set`.
std::string asset_set_source(const BuiltAssetSet& set);

}  // namespace tallowby::tools
