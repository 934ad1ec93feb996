/*
 * Pins the exact JSON text that to_json, json_string and json_number produce. Whole records are
 * compared as one string, so a changed key, order, space or number format fails the test. Two
 * tables then exercise strings and floating-point values separately, where the edge cases are
 * easier to tell apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "snapshot/summary.h"

namespace tallowby::snapshot {
namespace {

// Amounts start as 0.0 and counts as 0, so a reader can tell the two kinds apart even in an empty
// record; currency starts as "USD", not empty.
TEST(SummaryJson, StartingRecordEncodesExactly) {
  EXPECT_EQ(to_json(Summary{}),
            R"({"business_name":"","currency":"USD","expenses_month":0.0,"paid_month":0.0,)"
            R"("profit_month":0.0,"outstanding":0.0,"stock_value":0.0,"overdue_count":0,)"
            R"("unpaid_count":0,"open_quotes":0,"low_count":0,"out_count":0,"followups_due":0,)"
            R"("contacts":0,"has_expenses":false,"has_invoice":false,"has_quotes":false,)"
            R"("has_inventory":false,"has_crm":false,"installed_count":0})");
}

TEST(SummaryJson, EveryFieldLandsUnderItsOwnKeyInOrder) {
  Summary s;
  s.business_name = "Acme \"Ltd\"";
  s.currency = "EUR";
  s.expenses_month = 1.5;
  s.paid_month = 100;
  s.profit_month = -250;
  s.outstanding = 2.75;
  // JSON has no infinity, so this amount must come out as null while its key stays in place.
  s.stock_value = std::numeric_limits<double>::infinity();
  s.overdue_count = 1;
  s.unpaid_count = 2;
  s.open_quotes = 3;
  s.low_count = -4;
  s.out_count = 5;
  s.followups_due = 6;
  // The lowest 64-bit value must keep all its digits and its sign, with no ".0" or exponent.
  s.contacts = std::numeric_limits<std::int64_t>::min();
  s.has_expenses = true;
  s.has_invoice = false;
  s.has_quotes = true;
  s.has_inventory = true;
  s.has_crm = true;
  s.installed_count = 4;
  EXPECT_EQ(to_json(s),
            R"({"business_name":"Acme \"Ltd\"","currency":"EUR","expenses_month":1.5,)"
            R"("paid_month":100.0,"profit_month":-250.0,"outstanding":2.75,"stock_value":null,)"
            R"("overdue_count":1,"unpaid_count":2,"open_quotes":3,"low_count":-4,"out_count":5,)"
            R"("followups_due":6,"contacts":-9223372036854775808,"has_expenses":true,)"
            R"("has_invoice":false,"has_quotes":true,"has_inventory":true,"has_crm":true,)"
            R"("installed_count":4})");
}

TEST(SummaryJson, StringEscapes) {
  struct Case {
    // A std::string rather than a C string, so that the NUL case can carry its length of 3 instead
    // of ending after "x".
    std::string text;
    std::string json;
  };
  // Quotes, backslashes and control bytes below 0x20 are escaped, with lowercase hex where no
  // short form exists; "/", 0x7f and UTF-8 sequences pass through unchanged.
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

TEST(SummaryJson, FloatNotation) {
  struct Case {
    double value;
    const char* json;
  };
  // Plain notation runs from 1e-5 up to, but not including, 1e16, and whole values gain ".0";
  // outside that range an exponent is used, so 9.999999999999998e15 gives "9999999999999998.0" but
  // 1e16 gives "1e+16". Digits are the fewest that read back as the same double, and negative zero
  // keeps its sign.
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
    EXPECT_EQ(json_number(c.value), c.json) << "for " << c.json;
  }
}

}  // namespace
}  // namespace tallowby::snapshot
