/*
 * Checks the byte-level text helpers: UTF-8 validation, trimming at the end, and ASCII-only case
 * folding with the prefix test built for it. open_url leans on the validation, since its decoder
 * takes a sequence's length from the lead byte and reads on without a bounds check. A cut-short
 * sequence accepted here would carry it past the end.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowby::base {
namespace {

// The cases sit on both sides of each limit: ED 9F BF is U+D7FF and valid, while ED A0 80 would be
// the surrogate U+D800; F4 8F BF BF is U+10FFFF, and F4 90 80 80 lies one above it.
TEST(IsValidUtf8, AcceptsWellFormedAndRefusesEveryMalformedShape) {
  struct Case {
    std::string text;
    bool valid;
    const char* what;
  };
  const Case cases[] = {
      {"", true, "empty"},
      {"plain ASCII", true, "ASCII"},
      {std::string("a\0b", 3), true, "U+0000 is a character"},
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8d\xb0", true, "two, three and four bytes"},
      {"\xef\xbf\xbf", true, "U+FFFF"},
      {"\xf4\x8f\xbf\xbf", true, "U+10FFFF"},
      {"\xed\x9f\xbf", true, "U+D7FF, just below the surrogates"},
      {"\x80", false, "lone continuation byte"},
      {"\xc3", false, "cut short at the end"},
      {"\xe2\x82", false, "three-byte form cut short"},
      {"\xc3(", false, "continuation byte missing"},
      {"\xc0\xaf", false, "overlong two bytes"},
      {"\xc1\xbf", false, "overlong two bytes, highest"},
      {"\xe0\x9f\xbf", false, "overlong three bytes"},
      {"\xf0\x8f\xbf\xbf", false, "overlong four bytes"},
      {"\xed\xa0\x80", false, "high surrogate"},
      {"\xed\xbf\xbf", false, "low surrogate"},
      {"\xf4\x90\x80\x80", false, "above U+10FFFF"},
      {"\xf5\x80\x80\x80", false, "lead byte F5"},
      {"\xff", false, "byte FF"},
      {"ok\xe2\x82\xac\xe2\x28\xa1", false, "bad after good"},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.what;
}

// Space, tab, vertical tab, form feed, carriage return and newline go from the end; a text of
// nothing else becomes empty.
TEST(TrimTrailingAsciiSpace, RemovesOnlyTheEnd) {
  EXPECT_EQ(trim_trailing_ascii_space("Access is denied.\r\n"), "Access is denied.");
  EXPECT_EQ(trim_trailing_ascii_space("  kept in front \t\v\f "), "  kept in front");
  EXPECT_EQ(trim_trailing_ascii_space(" \r\n"), "");
  EXPECT_EQ(trim_trailing_ascii_space(""), "");
  EXPECT_EQ(trim_trailing_ascii_space("no\xc2\xa0"), "no\xc2\xa0");  // only ASCII space
}

TEST(AsciiCase, FoldsOnlyAsciiLettersWhateverTheLocale) {
  EXPECT_EQ(ascii_lower('A'), 'a');
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_lower('I'), 'i');  // never a dotless i, as a Turkish locale's tolower gives
  EXPECT_EQ(ascii_lower('@'), '@');
  EXPECT_EQ(ascii_lower('['), '[');
  // C9 is a capital E with acute in Latin-1, but in UTF-8 it is a lead byte, so changing it would
  // corrupt the character.
  EXPECT_EQ(ascii_lower('\xc9'), '\xc9');

  EXPECT_TRUE(starts_with_ascii_ci("HTTPS://x", "https://"));
  EXPECT_TRUE(starts_with_ascii_ci("MailTo:a@b", "mailto:"));
  EXPECT_TRUE(starts_with_ascii_ci("tel:", "tel:"));
  // A text shorter than the prefix is no match, even though all of it agrees.
  EXPECT_FALSE(starts_with_ascii_ci("tel", "tel:"));
  EXPECT_FALSE(starts_with_ascii_ci("\xc4\xb0TTP://", "http://"));  // U+0130 is not I
  EXPECT_FALSE(starts_with_ascii_ci(" https://", "https://"));
}

}  // namespace
}  // namespace tallowby::base
