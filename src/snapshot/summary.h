// The business snapshot that get_summary returns, and its exact JSON text. Its figures
// and presence flags are the suite's: one per Summary figure of suite/figures.h, one
// per tool of the registry.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tallowby::snapshot {

// One figure's value: a sum or difference in `real`, a count in `integer`.
struct FigureValue {
  double real = 0.0;
  std::int64_t integer = 0;
};

struct Summary {
  Summary();  // every figure at 0, every tool not installed

  std::string business_name;
  std::string currency = "USD";
  std::vector<FigureValue> figures;  // the registry's Summary figures, in their order
  std::deque<bool> installed;        // one per registry tool, in registry order
  std::int64_t installed_count = 0;

  // The figure named `field` (a Summary figure of the registry; any other name is a
  // fault of the caller and ends the program).
  double& real(std::string_view field);
  double real(std::string_view field) const;
  std::int64_t& integer(std::string_view field);
  std::int64_t integer(std::string_view field) const;
  // Whether the tool `key` is installed (a registry key, as above).
  bool& has(std::string_view key);
  bool has(std::string_view key) const;
};

// Compact JSON object: business_name, currency, the figures, "has_" and each tool's
// key, installed_count; byte for byte stable.
std::string to_json(const Summary& summary);

}  // namespace tallowby::snapshot
