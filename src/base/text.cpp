/*
 * Answers questions about raw bytes without allocating: one strict forward scan for UTF-8, one
 * trim and one prefix test. The trim returns a view into the caller's buffer, so that buffer must
 * outlive the result.
 */
#include "base/text.h"

#include <cstddef>
#include <cstdint>

namespace tallowby::base {

bool is_valid_utf8(std::string_view text) {
  const auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = byte_at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The allowed range of the second byte narrows for E0, ED, F0 and F4, which is
    // what rules out overlong forms, surrogates and code points past U+10FFFF.
    std::size_t length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 80 80 would be a three-byte spelling of U+0000; its second byte 0x80 is below 0xA0, so
      // it is refused.
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    } else {
      return false;
    }
    // Checked before the following bytes are read, so a sequence cut off at the end is refused
    // instead of read past the view.
    if (text.size() - i < length) return false;
    if (byte_at(i + 1) < second_low || byte_at(i + 1) > second_high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((byte_at(i + k) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string_view trim_trailing_ascii_space(std::string_view text) {
  const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    // Only `text` is folded, so a capital letter in `lower_prefix` would match nothing.
    if (ascii_lower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace tallowby::base
