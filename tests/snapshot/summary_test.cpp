#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "snapshot/summary.h"
#include "suite/registry.h"

namespace tallowby::snapshot {
namespace {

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
            R"("followups_due":6,"contacts":-9223372036854775808,"has_expenses":true,)"
            R"("has_invoice":false,"has_quotes":true,"has_inventory":true,"has_crm":true,)"
            R"("installed_count":4})");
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
