#include "suite/opener.h"

#include <array>
#include <string_view>

#include "platform/platform.h"

namespace tallowby::suite {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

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
    if (starts_with_ignoring_case(address, prefix)) {
      return platform::open_with_default_handler(address);
    }
  }
  return Failure{"url not allowed"};
}

}  // namespace tallowby::suite
