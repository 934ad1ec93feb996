#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>

#include "snapshot/summary.h"
#include "suite/figures.h"
#include "suite/registry.h"

namespace tallowby::snapshot {
namespace {

// The members the five first tools give, in the order every reader of the JSON knows;
// a tool added to the suite adds its figures after "contacts" and its flag after
// "has_crm", and moves none of these.
constexpr const char* kFirstFigures =
    R"("expenses_month":0.0,"paid_month":0.0,"profit_month":0.0,"outstanding":0.0,)"
    R"("stock_value":0.0,"overdue_count":0,"unpaid_count":0,"open_quotes":0,"low_count":0,)"
    R"("out_count":0,"followups_due":0,"contacts":0)";
constexpr const char* kFirstFlags =
    R"("has_expenses":false,"has_invoice":false,"has_quotes":false,"has_inventory":false,)"
    R"("has_crm":false)";

// The starting record's figures and flags added by tools after the first five, from
// the registry: an amount 0.0, a count 0, a flag false.
std::string added_figures() {
  std::string json;
  bool after_contacts = false;
  for (const suite::Figure& figure : suite::figures()) {
    if (figure.holder != suite::Holder::summary) continue;
    if (after_contacts) {
      json += ",\"" + std::string(figure.field) +
              (figure.measure == suite::Measure::count ? "\":0" : "\":0.0");
    }
    after_contacts = after_contacts || figure.field == "contacts";
  }
  return json;
}
std::string added_flags() {
  std::string json;
  for (std::size_t i = 5; i < suite::tools().size(); ++i) {
    json += ",\"has_" + std::string(suite::tools()[i].key) + "\":false";
  }
  return json;
}

TEST(SummaryJson, StartingRecordEncodesExactly) {
  EXPECT_EQ(to_json(Summary{}), std::string(R"({"business_name":"","currency":"USD",)") +
                                    kFirstFigures + added_figures() + "," + kFirstFlags +
                                    added_flags() + R"(,"installed_count":0})");
}

TEST(SummaryJson, EveryFieldLandsUnderItsOwnKeyInOrder) {
  Summary s;
  s.business_name = "Acme \"Ltd\"";
  s.currency = "EUR";
  s.real("expenses_month") = 1.5;
  s.real("paid_month") = 100;
  s.real("profit_month") = -250;
  s.real("outstanding") = 2.75;
  s.real("stock_value") = std::numeric_limits<double>::infinity();
  s.integer("overdue_count") = 1;
  s.integer("unpaid_count") = 2;
  s.integer("open_quotes") = 3;
  s.integer("low_count") = -4;
  s.integer("out_count") = 5;
  s.integer("followups_due") = 6;
  s.integer("contacts") = std::numeric_limits<std::int64_t>::min();
  s.has("expenses") = true;
  s.has("invoice") = false;
  s.has("quotes") = true;
  s.has("inventory") = true;
  s.has("crm") = true;
  s.installed_count = 4;
  EXPECT_EQ(to_json(s),
            R"({"business_name":"Acme \"Ltd\"","currency":"EUR","expenses_month":1.5,)"
            R"("paid_month":100.0,"profit_month":-250.0,"outstanding":2.75,"stock_value":null,)"
            R"("overdue_count":1,"unpaid_count":2,"open_quotes":3,"low_count":-4,"out_count":5,)"
            R"("followups_due":6,"contacts":-9223372036854775808)" +
                added_figures() +
                R"(,"has_expenses":true,)"
                R"("has_invoice":false,"has_quotes":true,"has_inventory":true,"has_crm":true)" +
                added_flags() + R"(,"installed_count":4})");
}

// Each registry tool has its own presence flag in the record, written under its own
// key: a flag wired to another tool's or missing would show here.
TEST(SummaryJson, EachRegistryToolHasItsOwnPresenceFlag) {
  for (const suite::ToolInfo& tool : suite::tools()) {
    SCOPED_TRACE(tool.key);
    Summary s;
    s.has(tool.key) = true;
    const std::string json = to_json(s);
    for (const suite::ToolInfo& other : suite::tools()) {
      const std::string key = "\"has_" + std::string(other.key) + "\":";
      EXPECT_NE(json.find(key + (other.key == tool.key ? "true" : "false")), std::string::npos)
          << json;
    }
  }
}

}  // namespace
}  // namespace tallowby::snapshot
