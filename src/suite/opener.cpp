#include "suite/opener.h"

#include <array>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"

namespace tallowby::suite {

Result<void> open_url(const std::string& address) {
  // Security: only web, mail and telephone addresses reach the default handler. The
  // desktop's handler for file:, a local path or another scheme can start programs,
  // and the page only ever needs store pages.
  static constexpr std::array<std::string_view, 4> kAllowedPrefixes{"http://", "https://",
                                                                    "mailto:", "tel:"};
  // The handler takes a C string: an address with a NUL inside would reach it cut
  // short, so it is refused rather than silently changed.
  if (address.find('\0') != std::string::npos) return Failure{"url not allowed"};
  for (std::string_view prefix : kAllowedPrefixes) {
    if (base::starts_with_ascii_ci(address, prefix)) {
      return platform::open_with_default_handler(address);
    }
  }
  return Failure{"url not allowed"};
}

}  // namespace tallowby::suite
