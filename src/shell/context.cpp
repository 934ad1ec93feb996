#include "shell/context.h"

#include <string>

namespace tallowby::shell {

Result<AppContext> build_app_context(const AssetSet& assets) {
  AppContext context;
  context.assets = &assets;

  const std::string entry_key = "/" + std::string(context.window.start_page);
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
