/*
 * Fixes the exact text the JSON writers give for strings and for doubles. Both tests are tables of
 * input and expected output, compared as text.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tallowby::base {
namespace {

TEST(JsonString, EscapesControlsQuotesAndBackslashesOnly) {
  struct Case {
    // A std::string rather than a C string, so that the case with a NUL inside keeps all three
    // bytes.
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("x\0y", 3), R"("x\u0000y")"},
      {"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8d\xb0",
       "\"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8d\xb0\""},
      {" ~", R"(" ~")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_string(c.text), c.json) << "input of " << c.text.size() << " bytes";
  }
}

// The cases pin both switches to exponent form: 1e-5 is still plain while 9.999999999999999e-6 is
// not, and 9999999999999998.0 is plain while 1e16 is not. Whole numbers in plain form keep ".0",
// and NaN and the infinities become null.
TEST(JsonNumber, ShortestRoundTripInPlainOrExponentForm) {
  struct Case {
    double value;
    const char* json;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1500.0, "1500.0"},
      {-42.0, "-42.0"},
      {12.5, "12.5"},
      {2.75, "2.75"},
      {-250.0, "-250.0"},
      {0.00012, "0.00012"},
      {1e-5, "0.00001"},
      {-1.5e-5, "-0.000015"},
      {9.999999999999999e-6, "9.999999999999999e-6"},
      {9.999999999999998e15, "9999999999999998.0"},
      {1234567.125, "1234567.125"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {2.5e20, "2.5e+20"},
      {1e-7, "1e-7"},
      {1.25e-6, "1.25e-6"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {-std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    // Comparing text also tells -0.0 from 0.0, which are equal as doubles.
    EXPECT_EQ(json_number(c.value), c.json) << "for " << c.json;
  }
}

}  // namespace
}  // namespace tallowby::base
