#include "suite/opener.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"

namespace tallowby::suite {

namespace {

// A character that makes an address read differently from what it is: a control
// character (C0, DEL, C1) can end or split it where a program or a person looks, and a
// bidirectional control reorders what is shown around it.
bool is_hidden_character(std::uint32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x200E ||
         code_point == 0x200F || (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

// True when `address`, well-formed UTF-8, holds a hidden character. Every character
// the test looks for is at most three bytes long.
bool holds_hidden_character(std::string_view address) {
  for (std::size_t at = 0; at < address.size();) {
    const auto lead = static_cast<unsigned char>(address[at]);
    std::size_t length = 1;
    std::uint32_t code_point = lead;
    if (lead >= 0xF0) {
      length = 4;
      code_point = 0x10000;  // above every hidden character
    } else if (lead >= 0xE0) {
      length = 3;
      code_point = ((lead & 0x0Fu) << 12) |
                   ((static_cast<unsigned char>(address[at + 1]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(address[at + 2]) & 0x3Fu);
    } else if (lead >= 0xC0) {
      length = 2;
      code_point = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(address[at + 1]) & 0x3Fu);
    }
    if (is_hidden_character(code_point)) return true;
    at += length;
  }
  return false;
}

}  // namespace

Result<void> open_url(const std::string& address) {
  // Security: only web, mail and telephone addresses reach the default handler. The
  // desktop's handler for file:, a local path or another scheme can start programs,
  // and the page only ever needs store pages.
  static constexpr std::array<std::string_view, 4> kAllowedPrefixes{"http://", "https://",
                                                                    "mailto:", "tel:"};
  // What the browser is given must be what a person reads: text that isn't UTF-8, or
  // holds a control or bidirectional character, is refused rather than cleaned up. A
  // NUL would also cut the handler's C string short.
  if (!base::is_valid_utf8(address) || holds_hidden_character(address)) {
    return Failure{"url not allowed"};
  }
  for (std::string_view prefix : kAllowedPrefixes) {
    if (base::starts_with_ascii_ci(address, prefix)) {
      return platform::open_with_default_handler(address);
    }
  }
  return Failure{"url not allowed"};
}

}  // namespace tallowby::suite
