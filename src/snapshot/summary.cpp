/*
 * Holds a snapshot's values by position and writes them as JSON. Summary's two lists run parallel
 * to the registry's: slot i of `figures` belongs to the i-th figure held by the Summary, slot i of
 * `installed` to the i-th tool. The accessors turn a name into that position, and to_json walks
 * the same lists in the same order, so both depend on the registry staying fixed while a Summary
 * lives.
 */
#include "snapshot/summary.h"

#include <cstdio>
#include <cstdlib>

#include "base/json.h"
#include "suite/figures.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

namespace {

// The registry's figures that the Summary holds, in its order.
std::vector<const suite::Figure*> summary_figures() {
  std::vector<const suite::Figure*> found;
  for (const suite::Figure& figure : suite::figures()) {
    if (figure.holder == suite::Holder::summary) found.push_back(&figure);
  }
  return found;
}

// Decides which half of a FigureValue reaches the JSON: a count's `integer`, otherwise `real`. A
// value stored in the other half isn't written.
bool is_count(const suite::Figure& figure) {
  return figure.measure == suite::Measure::count;
}

[[noreturn]] void unknown(std::string_view what, std::string_view name) {
  std::fprintf(stderr, "Summary: no %.*s named \"%.*s\"\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(name.size()), name.data());
  std::abort();
}

// The position among the Summary's figures alone, not in the whole registry: "expenses_month" is 0
// and "outstanding" is 3.
std::size_t figure_index(std::string_view field) {
  const std::vector<const suite::Figure*> all = summary_figures();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i]->field == field) return i;
  }
  unknown("figure", field);
}

std::size_t tool_index(std::string_view key) {
  const suite::ToolInfo* tool = suite::tool_info(key);
  if (tool == nullptr) unknown("tool", key);
  // The distance from the first tool is the index, which holds only while tool_info returns a
  // pointer into the array that tools() spans.
  return static_cast<std::size_t>(tool - suite::tools().data());
}

void append_key(std::string& out, std::string_view key) {
  // `out` starts as "{", so a size of 1 means no member has been written and no comma is due. The
  // key goes in unescaped and must need no escaping.
  if (out.size() > 1) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

Summary::Summary() : figures(summary_figures().size()), installed(suite::tools().size(), false) {}

double& Summary::real(std::string_view field) {
  return figures[figure_index(field)].real;
}
double Summary::real(std::string_view field) const {
  return figures[figure_index(field)].real;
}
std::int64_t& Summary::integer(std::string_view field) {
  return figures[figure_index(field)].integer;
}
std::int64_t Summary::integer(std::string_view field) const {
  return figures[figure_index(field)].integer;
}
// A real reference is possible because `installed` is a deque; std::vector<bool> packs its bits
// and could give only a proxy.
bool& Summary::has(std::string_view key) {
  return installed[tool_index(key)];
}
bool Summary::has(std::string_view key) const {
  return installed[tool_index(key)];
}

std::string to_json(const Summary& summary) {
  std::string out = "{";
  append_key(out, "business_name");
  out += base::json_string(summary.business_name);
  append_key(out, "currency");
  out += base::json_string(summary.currency);
  const std::vector<const suite::Figure*> all = summary_figures();
  // `figures` is a public vector that a caller can resize, so the loop stops at the shorter of the
  // two lists.
  for (std::size_t i = 0; i < all.size() && i < summary.figures.size(); ++i) {
    append_key(out, all[i]->field);
    out += is_count(*all[i]) ? std::to_string(summary.figures[i].integer)
                             : base::json_number(summary.figures[i].real);
  }
  const auto tools = suite::tools();
  for (std::size_t i = 0; i < tools.size() && i < summary.installed.size(); ++i) {
    append_key(out, "has_" + std::string(tools[i].key));
    out += summary.installed[i] ? "true" : "false";
  }
  append_key(out, "installed_count");
  out += std::to_string(summary.installed_count);
  out += '}';
  return out;
}

}  // namespace tallowby::snapshot
