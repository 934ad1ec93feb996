// The business snapshot that get_summary returns, and its exact JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowby::snapshot {

struct Summary {
  std::string business_name;
  std::string currency = "USD";
  double expenses_month = 0.0;
  double paid_month = 0.0;
  double profit_month = 0.0;
  double outstanding = 0.0;
  double stock_value = 0.0;
  std::int64_t overdue_count = 0;
  std::int64_t unpaid_count = 0;
  std::int64_t open_quotes = 0;
  std::int64_t low_count = 0;
  std::int64_t out_count = 0;
  std::int64_t followups_due = 0;
  std::int64_t contacts = 0;
  bool has_expenses = false;
  bool has_invoice = false;
  bool has_quotes = false;
  bool has_inventory = false;
  bool has_crm = false;
  std::int64_t installed_count = 0;
};

// The presence flag of the registry tool `key` ("has_" and the key), or nullptr for
// a key without one.
bool* presence_flag(Summary& summary, std::string_view key);

// Compact JSON object, keys in declared order, byte for byte stable.
std::string to_json(const Summary& summary);

}  // namespace tallowby::snapshot
