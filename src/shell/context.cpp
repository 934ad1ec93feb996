#include "shell/context.h"

#include <string>

#include "platform/platform.h"
#include "shell/policy.h"

namespace tallowby::shell {

std::optional<EngineFolders> engine_folders(const Identity& identity) {
  const auto data_home = platform::data_home();
  const auto cache_home = platform::cache_home();
  if (!data_home || !cache_home) return std::nullopt;
  const std::string identifier(identity.identifier);
  return EngineFolders{platform::join_path(*data_home, identifier),
                       platform::join_path(*cache_home, identifier)};
}

Result<AppContext> build_app_context(const AssetSet& assets) {
  AppContext context;
  context.assets = &assets;

  const std::string entry_key = *asset_key_for_path("/", context.window.start_page);
  bool has_entry_page = false;
  for (const AssetEntry& entry : assets.entries) {
    if (!brotli_decompress(entry.brotli, entry.size)) {
      return Failure{"the compiled-in page file " + std::string(entry.key) + " is damaged"};
    }
    has_entry_page = has_entry_page || entry.key == entry_key;
  }
  if (!has_entry_page) return Failure{"the compiled-in page has no " + entry_key};
  return context;
}

}  // namespace tallowby::shell
