#include "suite/opener.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"

namespace tallowby::suite {

namespace {

// The longest address handed on, in bytes. The page's own store addresses are a few
// dozen bytes; a longer one only has room to hide what it really is past where a
// person stops reading, and some handlers cut it silently.
constexpr std::size_t kLongestAddress = 2048;

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Every code point an address may not hold because it reads as something other than
// what it is: a control character (Cc) can end or split it where a program or a person
// looks; a format character (Cf) or a default-ignorable one (U+034F, U+115F, U+3164, the
// variation selectors among them) is drawn as nothing, or changes what is drawn around it;
// white space (U+0020, U+00A0, U+3000, the line and paragraph separators U+2028 and
// U+2029) shows a gap or a break where nothing is; and U+2800 BRAILLE PATTERN BLANK and
// U+1D159 MUSICAL SYMBOL NULL NOTEHEAD, in none of those sets, are drawn as blank too.
// Runs of the union of General Category Cc and Cf, Default_Ignorable_Code_Point and
// White_Space of Unicode 14.0.0 (DerivedCoreProperties.txt, PropList.txt), with the two
// blank ones, written out with Perl's Unicode::UCD at that version.
constexpr std::array<CodePointRange, 31> kHiddenCharacters{{
    {0x0000, 0x0020},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},
    {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
    {0x1D159, 0x1D159}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
}};

bool is_hidden_character(std::uint32_t code_point) {
  const auto after = std::upper_bound(
      kHiddenCharacters.begin(), kHiddenCharacters.end(), code_point,
      [](std::uint32_t value, const CodePointRange& range) { return value < range.first; });
  return after != kHiddenCharacters.begin() && code_point <= std::prev(after)->last;
}

// True when `address`, well-formed UTF-8, holds a hidden character.
bool holds_hidden_character(std::string_view address) {
  for (std::size_t at = 0; at < address.size();) {
    const auto lead = static_cast<unsigned char>(address[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::uint32_t code_point =
        length == 1 ? lead : lead & (0xFFu >> (length + 1));  // the lead's own bits
    for (std::size_t i = 1; i < length; ++i) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(address[at + i]) & 0x3Fu);
    }
    if (is_hidden_character(code_point)) return true;
    at += length;
  }
  return false;
}

// For a web address ("http://" or "https://" already matched, `rest` what follows the
// two slashes): true when its authority names a host and nothing else before it. User
// information ("user:pass@", "user@") shows a name in front that is not where the
// browser goes; an empty host ("http://", "https:///x", "http://:80") leaves the
// browser to guess one. A backslash in it is refused too: browsers read it as a slash
// in web addresses, so what follows one would be the host they go to, not the one read.
bool names_host_alone(std::string_view rest) {
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find_first_of("@\\") != std::string_view::npos) return false;
  std::string_view host = authority;
  if (!host.starts_with('[')) host = host.substr(0, host.rfind(':'));
  return !host.empty();
}

}  // namespace

Result<void> open_url(const std::string& address) {
  // Security: only web, mail and telephone addresses reach the default handler. The
  // desktop's handler for file:, a local path or another scheme can start programs,
  // and the page only ever needs store pages.
  static constexpr std::array<std::string_view, 2> kWebPrefixes{"http://", "https://"};
  static constexpr std::array<std::string_view, 2> kOtherPrefixes{"mailto:", "tel:"};
  // What the browser is given must be what a person reads: text that isn't UTF-8, is
  // too long to read, or holds a character that is invisible, blank or a control is
  // refused rather than cleaned up. A NUL would also cut the handler's C string short.
  if (address.size() > kLongestAddress || !base::is_valid_utf8(address) ||
      holds_hidden_character(address)) {
    return Failure{"url not allowed"};
  }
  for (std::string_view prefix : kWebPrefixes) {
    if (base::starts_with_ascii_ci(address, prefix)) {
      if (!names_host_alone(std::string_view(address).substr(prefix.size()))) break;
      return platform::open_with_default_handler(address);
    }
  }
  // In a mail address the @ is the address itself, not user information.
  for (std::string_view prefix : kOtherPrefixes) {
    if (base::starts_with_ascii_ci(address, prefix)) {
      return platform::open_with_default_handler(address);
    }
  }
  return Failure{"url not allowed"};
}

}  // namespace tallowby::suite
