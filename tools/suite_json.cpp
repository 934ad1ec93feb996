// tallowby-suite-json: writes the suite's tools and figures (src/suite/registry.cpp,
// src/suite/figures.cpp) as JSON,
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

#include "suite/figures.h"
#include "suite/registry.h"

namespace {

using nlohmann::ordered_json;
using namespace tallowby::suite;

// Splits on whitespace through stream extraction, so runs of blanks count as one separator: "a  b"
// gives ["a", "b"]. Empty or all-blank text gives [], not a list holding an empty string.
ordered_json words(std::string_view text) {
  ordered_json list = ordered_json::array();
  // The braces matter: with parentheses this line would parse as a function declaration.
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) list.push_back(word);
  return list;
}

// The strings returned here end up in the JSON, so changing one changes what its readers see. With
// no default case, a compiler that checks switches over enumerations can point out an enumerator
// left without a name.
const char* measure_name(Measure measure) {
  switch (measure) {
    case Measure::sum:
      return "sum";
    case Measure::count:
      return "count";
    case Measure::oldest_days:
      return "oldest_days";
    case Measure::earliest_date:
      return "earliest_date";
    case Measure::paid_on_time:
      return "paid_on_time";
    case Measure::paid_late:
      return "paid_late";
    case Measure::days_late:
      return "days_late";
    case Measure::difference:
      return "difference";
  }
  // Reached only by a value that matches no case; it is then written as an empty string and the
  // run goes on.
  return "";
}

const char* spans_name(Spans spans) {
  switch (spans) {
    case Spans::none:
      return "none";
    case Spans::this_month:
      return "this_month";
    case Spans::six_months:
      return "six_months";
    case Spans::last_month_to_date:
      return "last_month_to_date";
    case Spans::periods:
      return "periods";
    case Spans::periods_later:
      return "periods_later";
    case Spans::chart_years:
      return "chart_years";
    case Spans::overdue:
      return "overdue";
    case Spans::due_7_days:
      return "due_7_days";
    case Spans::due_30_days:
      return "due_30_days";
    case Spans::due_ages:
      return "due_ages";
    case Spans::due_by_period_end:
      return "due_by_period_end";
  }
  return "";
}

// The ordered JSON type keeps keys in insertion order, so the order of the fields below is their
// order in the output.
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
      // Empty entries are dropped: "a", "b", "" is written as ["a", "b"], and a figure with no
      // parts gets [].
      if (!part.empty()) made_of.push_back(part);
    }
    // Only summary is tested for, so a further Holder value would need its own name here or it
    // would come out as "dashboard".
    figures_json.push_back({{"holder", figure.holder == Holder::summary ? "summary" : "dashboard"},
                            {"field", figure.field},
                            {"part", figure.part},
                            {"tool", figure.tool},
                            {"measure", measure_name(figure.measure)},
                            {"value", figure.value},
                            {"rows", figure.rows},
                            {"dated_by", figure.dated_by},
                            {"spans", spans_name(figure.spans)},
                            {"made_of", made_of}});
  }
  return {{"tools", tools_json}, {"figures", figures_json}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tallowby-suite-json OUTPUT\n", stderr);
    return 2;
  }
  // The whole text is built before the output is opened, so an exception while building or dumping
  // it leaves an existing file untouched.
  const std::string text = table().dump(2) + "\n";
  // Binary mode keeps each newline a single byte on Windows too.
  std::ofstream out{argv[1], std::ios::binary | std::ios::trunc};
  out << text;
  // Closing flushes the buffer, so a late write error shows in the stream state before the test
  // below. A failed open sets the same state, so one check covers opening, writing and closing.
  out.close();
  if (!out) {
    std::fprintf(stderr, "tallowby-suite-json: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
