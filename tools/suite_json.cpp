// tallowby-suite-json: writes the suite's tool table (src/suite/registry.cpp) as JSON,
// so that what is not C++ — the end-to-end scripts, the page tests, the benchmark and
// scripts/test-windows — reads the one table instead of keeping a copy of it. A tool
// added to the table reaches all of them with the next build.
//
//     tallowby-suite-json OUTPUT
//
// The JSON is the table as it stands, nothing worked out from it: blank-separated lists
// become arrays, enumerations their names.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "suite/registry.h"

namespace {

using nlohmann::ordered_json;
using namespace tallowby::suite;

ordered_json words(std::string_view text) {
  ordered_json list = ordered_json::array();
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) list.push_back(word);
  return list;
}

const char* aggregate_name(Aggregate aggregate) {
  switch (aggregate) {
    case Aggregate::sum:
      return "sum";
    case Aggregate::count:
      return "count";
    case Aggregate::oldest_days:
      return "oldest_days";
    case Aggregate::difference:
      return "difference";
    case Aggregate::copy_of:
      return "copy_of";
    case Aggregate::month_sums:
      return "month_sums";
  }
  return "";
}

const char* place_name(Place place) {
  switch (place) {
    case Place::summary:
      return "summary";
    case Place::months_money_in:
      return "months_money_in";
    case Place::months_spent:
      return "months_spent";
    case Place::compare_money_in:
      return "compare_money_in";
    case Place::compare_spent:
      return "compare_spent";
    case Place::overdue_total:
      return "overdue_total";
    case Place::oldest_overdue_days:
      return "oldest_overdue_days";
    case Place::due_soon_count:
      return "due_soon_count";
    case Place::due_soon_total:
      return "due_soon_total";
    case Place::period_money_in:
      return "period_money_in";
    case Place::period_spent:
      return "period_spent";
    case Place::year_months_money_in:
      return "year_months_money_in";
    case Place::year_months_spent:
      return "year_months_spent";
  }
  return "";
}

ordered_json table() {
  ordered_json tools_json = ordered_json::array();
  for (const ToolInfo& tool : tools()) {
    tools_json.push_back({
        {"key", tool.key},
        {"name", tool.name},
        {"program_folder", tool.program_folder},
        {"program", tool.program},
        {"identifier", tool.identifier},
        {"database", tool.database},
        {"name_order", tool.name_order},
        {"table", tool.table},
        {"columns", words(tool.columns)},
        {"summed", words(tool.summed)},
        {"value_noun", tool.value_noun},
        {"values_noun", tool.values_noun},
        {"card",
         {{"order", tool.card.order},
          {"price", tool.card.price},
          {"create", tool.card.create},
          {"about", tool.card.about},
          {"stat", tool.card.stat},
          {"stat_is_money", tool.card.stat_is_money},
          {"stat_words", tool.card.stat_words}}},
    });
  }
  ordered_json figures_json = ordered_json::array();
  for (const Figure& figure : figures()) {
    ordered_json made_of = ordered_json::array();
    for (std::string_view part : figure.made_of) {
      if (!part.empty()) made_of.push_back(part);
    }
    figures_json.push_back({{"field", figure.field},
                            {"tool", figure.tool},
                            {"aggregate", aggregate_name(figure.aggregate)},
                            {"value", figure.value},
                            {"condition", figure.condition},
                            {"place", place_name(figure.place)},
                            {"back", figure.back},
                            {"made_of", made_of},
                            {"made_of_back", figure.made_of_back}});
  }
  ordered_json needs_json = ordered_json::array();
  for (const Need& need : needs()) {
    needs_json.push_back(
        {{"page_figure", need.page_figure}, {"tool", need.tool}, {"field", need.field}});
  }
  return {{"tools", tools_json}, {"figures", figures_json}, {"needs", needs_json}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tallowby-suite-json OUTPUT\n", stderr);
    return 2;
  }
  const std::string text = table().dump(2) + "\n";
  std::ofstream out{argv[1], std::ios::binary | std::ios::trunc};
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "tallowby-suite-json: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
