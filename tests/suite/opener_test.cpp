#include "suite/opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby::suite {
namespace {

using testing::Sandbox;
using namespace std::string_literals;

// One sandbox and one registered handler for the whole test program, made on first
// use and kept until it exits, whatever order (or how often) its cases run: GIO reads
// the desktop's handler registrations once per process and keeps them, so a second
// registration made later in the same process would not be seen.
struct OpenerSetting {
  Sandbox sandbox;
  testing::FakeDefaultHandler handler{sandbox};
};

OpenerSetting& setting() {
  static OpenerSetting shared;
  return shared;
}

class Opener : public ::testing::Test {
 protected:
  // Each case starts with an empty log; every case waits for the handlers it started,
  // so none writes into the next one's log.
  void SetUp() override { testing::write_text_file(log(), ""); }

  static Sandbox& sandbox() { return setting().sandbox; }
  static const std::string& log() { return setting().handler.log(); }

  // The log's lines once it has `count` of them (or after a generous bound).
  static std::multiset<std::string> logged_lines(std::size_t count) {
    std::multiset<std::string> seen;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      seen.clear();
      std::istringstream in(testing::read_text_file(log()).value_or(""));
      for (std::string line; std::getline(in, line);) seen.insert(line);
      if (seen.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  }
};

TEST_F(Opener, RefusesEverythingButWebMailAndTelephone) {
  testing::write_text_file(sandbox().root() + "/notes.txt", "x");

  const std::string refused[] = {
      "file://" + sandbox().root() + "/notes.txt",
      sandbox().root() + "/notes.txt",
      "notes.txt",
      "javascript:alert(1)",
      "smb://server/share/tool.exe",
      "ftp://example.com/",
      "",
      " https://store.tallowby.com/",  // no trimming: this does not begin with the scheme
      "https:/store.tallowby.com/",
      "http:",
      "mailto",
      "telnet://host",
      "data:text/html,hi",
      "https://store.tallowby.com/\0file:///etc/passwd"s,
  };
  for (const std::string& address : refused) {
    auto result = open_url(address);
    ASSERT_FALSE(result.ok()) << address;
    EXPECT_EQ(result.error(), "url not allowed") << address;
  }

  // The handler works: an allowed address reaches it. Only that address may show up
  // (a refused address below would show up as a line, or part of one, of its own).
  const std::string allowed = "https://store.tallowby.com/bundle/";
  auto opened = open_url(allowed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(logged_lines(1), std::multiset<std::string>{allowed});
}

// Characters that make an address read differently from what the browser is given: each
// at both ends of its range, in an otherwise allowed address, also in the window's path
// (the link opener and the open_url command both come here).
TEST_F(Opener, RefusesControlInvisibleAndBlankCharacters) {
  const std::string base = "https://store.tallowby.com/";
  const struct {
    const char* what;
    std::string text;
  } hidden[] = {
      {"U+0000", "\0"s},
      {"tab", "\t"},
      {"line feed", "\n"},
      {"carriage return", "\r"},
      {"U+001F", "\x1F"},
      {"DEL", "\x7F"},
      {"U+0080", "\xC2\x80"},
      {"U+009F", "\xC2\x9F"},
      {"U+200E", "\xE2\x80\x8E"},
      {"U+200F", "\xE2\x80\x8F"},
      {"U+202A", "\xE2\x80\xAA"},
      {"U+202E", "\xE2\x80\xAE"},
      {"U+2066", "\xE2\x81\xA6"},
      {"U+2069", "\xE2\x81\xA9"},
      {"not UTF-8", "\xFF"},
      // Format characters (Cf): invisible, yet they join, break or hide text.
      {"U+00AD soft hyphen", "\xC2\xAD"},
      {"U+061C", "\xD8\x9C"},
      {"U+200B zero width space", "\xE2\x80\x8B"},
      {"U+200D", "\xE2\x80\x8D"},
      {"U+2060 word joiner", "\xE2\x81\xA0"},
      {"U+2064", "\xE2\x81\xA4"},
      {"U+206F", "\xE2\x81\xAF"},
      {"U+FEFF", "\xEF\xBB\xBF"},
      {"U+1D173", "\xF0\x9D\x85\xB3"},
      {"U+E0001", "\xF3\xA0\x80\x81"},
      {"U+E007F", "\xF3\xA0\x81\xBF"},
      // White space, line and paragraph separators among it.
      {"space", " "},
      {"U+00A0 no-break space", "\xC2\xA0"},
      {"U+1680", "\xE1\x9A\x80"},
      {"U+2000", "\xE2\x80\x80"},
      {"U+200A hair space", "\xE2\x80\x8A"},
      {"U+2028", "\xE2\x80\xA8"},
      {"U+2029", "\xE2\x80\xA9"},
      {"U+202F", "\xE2\x80\xAF"},
      {"U+205F", "\xE2\x81\x9F"},
      {"U+3000 ideographic space", "\xE3\x80\x80"},
      // Default-ignorable: drawn as nothing, though neither control nor format.
      {"U+034F combining grapheme joiner", "\xCD\x8F"},
      {"U+115F Hangul choseong filler", "\xE1\x85\x9F"},
      {"U+1160", "\xE1\x85\xA0"},
      {"U+17B4", "\xE1\x9E\xB4"},
      {"U+17B5", "\xE1\x9E\xB5"},
      {"U+180B", "\xE1\xA0\x8B"},
      {"U+180F", "\xE1\xA0\x8F"},
      {"U+2065", "\xE2\x81\xA5"},
      {"U+3164 Hangul filler", "\xE3\x85\xA4"},
      {"U+FE00 variation selector", "\xEF\xB8\x80"},
      {"U+FE0F", "\xEF\xB8\x8F"},
      {"U+FFA0 halfwidth Hangul filler", "\xEF\xBE\xA0"},
      {"U+FFF0", "\xEF\xBF\xB0"},
      {"U+E0000", "\xF3\xA0\x80\x80"},
      {"U+E0100 variation selector 17", "\xF3\xA0\x84\x80"},
      {"U+E0FFF", "\xF3\xA0\xBF\xBF"},
      // Drawn blank, yet in none of the sets above.
      {"U+2800 Braille pattern blank", "\xE2\xA0\x80"},
      {"U+1D159 null notehead", "\xF0\x9D\x85\x99"},
  };
  for (const auto& character : hidden) {
    for (const std::string& address : {base + character.text + "crm/", base + character.text,
                                       "mailto:a" + character.text + "@example.com"}) {
      auto result = open_url(address);
      ASSERT_FALSE(result.ok()) << character.what;
      EXPECT_EQ(result.error(), "url not allowed") << character.what;
    }
  }
  // Neighbours of the ranges are ordinary text (U+0021, U+00A1, U+00AC, U+00AE, U+034E,
  // U+0350, U+115E, U+1161, U+1681, U+17B3, U+17B6, U+180A, U+1810, U+1FFE, U+2010,
  // U+2027, U+2030, U+205E, U+2070, U+27FF, U+2801, U+2FFB, U+3001, U+3163, U+3165,
  // U+FDFF, U+FE10, U+FF01, U+FF9F, U+FFA1, U+FFEF, U+FFFC, U+1D158, U+1D15A, U+1F600,
  // U+E1000); the handler gets the address unchanged.
  const std::string allowed =
      base +
      "caf\xC3\xA9/!\xC2\xA1\xC2\xAC\xC2\xAE\xCD\x8E\xCD\x90\xE1\x85\x9E\xE1\x85\xA1"
      "\xE1\x9A\x81\xE1\x9E\xB3\xE1\x9E\xB6\xE1\xA0\x8A\xE1\xA0\x90\xE1\xBF\xBE"
      "\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xB0\xE2\x81\x9E\xE2\x81\xB0\xE2\x9F\xBF"
      "\xE2\xA0\x81\xE2\xBF\xBB\xE3\x80\x81\xE3\x85\xA3\xE3\x85\xA5\xEF\xB7\xBF"
      "\xEF\xB8\x90\xEF\xBC\x81\xEF\xBE\x9F\xEF\xBE\xA1\xEF\xBF\xAF\xEF\xBF\xBC"
      "\xF0\x9D\x85\x98\xF0\x9D\x85\x9A\xF0\x9F\x98\x80\xF3\xA1\x80\x80~/";
  auto opened = open_url(allowed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(logged_lines(1), std::multiset<std::string>{allowed});
}

// A web address names its host and nothing in front of it, and is short enough to read.
TEST_F(Opener, RefusesWebAddressesWithoutAPlainHost) {
  const std::string store = "https://store.tallowby.com/";
  const std::string refused[] = {
      // No host at all.
      "http://",
      "https://",
      "https:///x",
      "HTTP:///store.tallowby.com/",
      "http://:80/",
      "https://?q=1",
      "https://#top",
      "https://\\store.tallowby.com/",
      // User information in front of the host.
      "https://user:pass@store.tallowby.com/",
      "https://user@store.tallowby.com/",
      "http://store.tallowby.com@evil.example/",
      "https://@store.tallowby.com/",
      "https://store.tallowby.com\\@evil.example/",
      // One byte over 2,048.
      store + std::string(2049 - store.size(), 'a'),
  };
  for (const std::string& address : refused) {
    auto result = open_url(address);
    ASSERT_FALSE(result.ok()) << address.substr(0, 60);
    EXPECT_EQ(result.error(), "url not allowed") << address.substr(0, 60);
  }
  // Only the allowed address after them reaches the handler.
  ASSERT_TRUE(open_url(store).ok());
  EXPECT_EQ(logged_lines(1), std::multiset<std::string>{store});
}

TEST_F(Opener, HandsAllowedAddressesOverUnchanged) {
  const std::string addresses[] = {
      "https://store.tallowby.com/crm/",
      "HTTP://store.tallowby.com/quotes/?a=1&b=%20x",
      "MailTo:owner@example.com",
      "tel:+15550100",
      // An @ after the host is part of the path or query, not user information.
      "https://store.tallowby.com:443/crm/?ref=a@b",
      "http://[::1]:8080/",
  };
  for (const std::string& address : addresses) {
    auto opened = open_url(address);
    ASSERT_TRUE(opened.ok()) << address << ": " << opened.error();
  }
  // Handlers run independently; wait until all four have written, then compare as sets.
  EXPECT_EQ(logged_lines(std::size(addresses)),
            std::multiset<std::string>(std::begin(addresses), std::end(addresses)));
}

}  // namespace
}  // namespace tallowby::suite
