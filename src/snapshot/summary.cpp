#include "snapshot/summary.h"

#include "base/json.h"

namespace tallowby::snapshot {

namespace {

// Each tool's flag, in registry order; its JSON key is "has_" and the tool's key.
struct PresenceFlag {
  std::string_view key;
  bool Summary::*flag;
};
constexpr PresenceFlag kPresenceFlags[] = {
    {"expenses", &Summary::has_expenses}, {"invoice", &Summary::has_invoice},
    {"quotes", &Summary::has_quotes},     {"inventory", &Summary::has_inventory},
    {"crm", &Summary::has_crm},
};

void append_key(std::string& out, std::string_view key) {
  if (out.size() > 1) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void append_field(std::string& out, std::string_view key, const std::string& text) {
  append_key(out, key);
  out += base::json_string(text);
}

void append_field(std::string& out, std::string_view key, double value) {
  append_key(out, key);
  out += base::json_number(value);
}

void append_field(std::string& out, std::string_view key, std::int64_t value) {
  append_key(out, key);
  out += std::to_string(value);
}

void append_field(std::string& out, std::string_view key, bool flag) {
  append_key(out, key);
  out += flag ? "true" : "false";
}

}  // namespace

bool* presence_flag(Summary& summary, std::string_view key) {
  for (const PresenceFlag& presence : kPresenceFlags) {
    if (presence.key == key) return &(summary.*presence.flag);
  }
  return nullptr;
}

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
  for (const PresenceFlag& presence : kPresenceFlags) {
    append_field(out, "has_" + std::string(presence.key), summary.*presence.flag);
  }
  append_field(out, "installed_count", summary.installed_count);
  out += '}';
  return out;
}

}  // namespace tallowby::snapshot
