#include "shell/context.h"

#include <string>

#include "platform/platform.h"
#include "shell/policy.h"

namespace tallowby::shell {

std::optional<EngineFolders> engine_folders(const Identity& identity) {
  // A home that can't be named (not valid UTF-8) keeps the engine's data nowhere
  // rather than in another folder; the page says why the tools' data isn't read.
  const auto data_home = platform::data_home();
  const auto cache_home = platform::cache_home();
  if (!data_home.ok() || !cache_home.ok() || !data_home.value() || !cache_home.value()) {
    return std::nullopt;
  }
  const std::string identifier(identity.identifier);
  return EngineFolders{platform::join_path(*data_home.value(), identifier),
                       platform::join_path(*cache_home.value(), identifier)};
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
