#include "snapshot/summary.h"

#include "base/json.h"

namespace tallowby::snapshot {

namespace {

void append_key(std::string& out, const char* key) {
  if (out.size() > 1) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void append_field(std::string& out, const char* key, const std::string& text) {
  append_key(out, key);
  out += base::json_string(text);
}

void append_field(std::string& out, const char* key, double value) {
  append_key(out, key);
  out += base::json_number(value);
}

void append_field(std::string& out, const char* key, std::int64_t value) {
  append_key(out, key);
  out += std::to_string(value);
}

void append_field(std::string& out, const char* key, bool flag) {
  append_key(out, key);
  out += flag ? "true" : "false";
}

}  // namespace

std::string to_json(const Summary& summary) {
  std::string out = "{";
  append_field(out, "business_name", summary.business_name);
  append_field(out, "currency", summary.currency);
  append_field(out, "expenses_month", summary.expenses_month);
  append_field(out, "paid_month", summary.paid_month);
  append_field(out, "profit_month", summary.profit_month);
  append_field(out, "outstanding", summary.outstanding);
  append_field(out, "stock_value", summary.stock_value);
  append_field(out, "overdue_count", summary.overdue_count);
  append_field(out, "unpaid_count", summary.unpaid_count);
  append_field(out, "open_quotes", summary.open_quotes);
  append_field(out, "low_count", summary.low_count);
  append_field(out, "out_count", summary.out_count);
  append_field(out, "followups_due", summary.followups_due);
  append_field(out, "contacts", summary.contacts);
  append_field(out, "has_expenses", summary.has_expenses);
  append_field(out, "has_invoice", summary.has_invoice);
  append_field(out, "has_quotes", summary.has_quotes);
  append_field(out, "has_inventory", summary.has_inventory);
  append_field(out, "has_crm", summary.has_crm);
  append_field(out, "installed_count", summary.installed_count);
  out += '}';
  return out;
}

}  // namespace tallowby::snapshot
