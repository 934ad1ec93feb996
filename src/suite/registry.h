// The suite registry: the one table of the Tallowby tools. Per tool: its key and
// name, where its program and database live, the table its figures read, the figures
// with their SQL, what the page's card shows, and which of the page's figures need
// which of its figures. The reader, the Summary and its JSON, what is said about a
// database that could not be read, the commands' answers and the page's cards are all
// driven by it. Static, read-only data; every location is formed afresh from the
// environment on each call.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tallowby::suite {

// What the page's card of a tool shows.
struct Card {
  int order;                    // the card's place on the page, from 0
  std::string_view price;       // on the card of a tool that isn't installed
  std::string_view create;      // the quick-create button, e.g. "New invoice"
  std::string_view about;       // one line on what the tool is for
  std::string_view stat;        // the figure the card shows (a Figure's `field` of the tool)
  bool stat_is_money;           // an amount, written in the tool's currency; else a count
  std::string_view stat_words;  // after the figure: "outstanding", "open"
};

struct ToolInfo {
  std::string_view key;             // how the page and the native side name the tool
  std::string_view name;            // how people name it: "Invoice"
  std::string_view program_folder;  // below the program root: "Tallowby Invoice"
  std::string_view program;         // program file name without the OS's suffix
  std::string_view identifier;      // the tool's application identifier, its data folder
  std::string_view database;        // database file name in that folder
  // The name pass asks the tools' `business` tables for the business's name and
  // currency in this order, from 1; 0 for a tool that keeps no business table.
  int name_order;
  std::string_view table;    // the one table its figures read
  std::string_view columns;  // the columns of `table` its figures name, blank-separated
  // The stored values its sums are made of, blank-separated: a text or blob among them
  // that SQLite can't read as a number makes a sum no figure to trust.
  std::string_view summed;
  std::string_view value_noun;   // one of those values, to people: "amount"
  std::string_view values_noun;  // several: "amounts"
  Card card;
};

// How a figure is made.
enum class Aggregate {
  sum,          // COALESCE(SUM(value),0) over its rows: a 64-bit float
  count,        // COUNT(*) of its rows: a 64-bit integer
  oldest_days,  // whole days from the oldest `value` among its rows to today, or null
  difference,   // of no rows: its first `made_of` figure minus its second
  copy_of,      // of no rows: its first `made_of` figure itself
  month_sums,   // SUM(value) of its rows for each month its `month_of` date names, in a
                // statement of its own after the scan (see Figure)
};

// Where a figure goes in the snapshot: into the Summary, or into one of the
// dashboard's own members.
enum class Place {
  summary,
  months_money_in,  // `months[...]`, `back` months before the current one
  months_spent,
  compare_money_in,  // `last_month_to_date`
  compare_spent,
  overdue_total,
  oldest_overdue_days,
  due_soon_count,
  due_soon_total,
  period_money_in,       // `periods[...]`: `back` is the period times 3 plus the span (0 the
  period_spent,          // period itself, 1 the one before, 2 a year earlier)
  year_months_money_in,  // `year_months`: a month_sums figure, one value per month
  year_months_spent,
};

// One figure, as the SQL statement that defines it on its own:
//   sum:         SELECT COALESCE(SUM(value),0) FROM table WHERE condition
//   count:       SELECT COUNT(*) FROM table WHERE condition
//   oldest_days: SELECT CAST(julianday(:today) - julianday(MIN(value)) AS INTEGER) FROM
//                table WHERE condition
// `table` is the tool's; no condition means every row. The date terms are parameters
// of one clock per snapshot: :today (YYYY-MM-DD), :month_0 (this month, YYYY-MM) to
// :month_5 (five months before), :week_end (today + 7 days) and :through (the last day
// of last month's span that compares with this month so far). The periods' spans have
// five terms each, for span i (the period times 3 plus the span, as `back` counts):
// :span_i_first (its first month, YYYY-MM), :span_i_end (the month after its last),
// :span_i_whole (its last whole month, or NULL), :span_i_part (its last month when that
// counts only through a day, or NULL) and :span_i_through (that day, YYYY-MM-DD).
// The year chart's months run from :years_first (January two years back, YYYY-MM)
// through :years_last (this month); :years_end is the month after. A month_sums figure
// is one statement of its own, grouped so that each month's sum adds its rows in table
// order as its single statement would:
//   month_sums:  SELECT substr(month_of,1,7), SUM(value) FROM table WHERE condition
//                GROUP BY 1
struct Figure {
  std::string_view field;  // its name in the Summary's JSON and in what is said unread
  std::string_view tool;   // the tool whose database gives it; empty for one made of others
  Aggregate aggregate;
  std::string_view value = {};      // what a sum adds or whose oldest an age reads
  std::string_view condition = {};  // the rows it is made of
  Place place = Place::summary;
  int back = 0;  // for the months: how many months before the current one; for the
                 // periods, which span
  std::array<std::string_view, 2> made_of = {};  // for difference and copy_of
  // The `back` of the figures named in `made_of`: a copy_of reads the figure of its own
  // tool (or the Summary's) with that field and back.
  int made_of_back = 0;
  std::string_view month_of = {};  // for month_sums: the date whose first seven characters
                                   // name the month
};

// A figure of the page (a tile, a chip, a card, the chart) and the tools' figures it
// is made of: the page says "not tracked" or "not read" for it from these.
struct Need {
  std::string_view page_figure;
  std::string_view tool;
  std::string_view field;
};

// The registry rows in the suite's order: expenses, invoice, quotes, inventory, crm.
std::span<const ToolInfo> tools();

// Every figure: first the Summary's, in the order of its JSON, then the dashboard's
// own, in the order of its members.
std::span<const Figure> figures();

// The page's figures in the page's order, each with its tools' figures, one row per
// pair (a card's own figure is not listed: it needs its stat).
std::span<const Need> needs();

// The row whose key equals `key` exactly (case-sensitive, no trimming), or nullptr.
const ToolInfo* tool_info(std::string_view key);

// <program root>/<program folder>/<program file>, or nullopt for an unknown key or no
// program root.
std::optional<std::string> tool_program_path(std::string_view key);

// True when something (a file or a folder) stands at the program location.
bool is_installed(std::string_view key);

// The hub's own per-user folder, <data home>/com.tallowby.dashboard, or nullopt
// when there is no data home; fails as data_home does (a variable that isn't valid
// UTF-8, named). Touches no file.
Result<std::optional<std::string>> hub_folder();

// The folder that holds the tools' data folders: the parent of the hub's own folder
// <data home>/com.tallowby.dashboard. Fails with "unknown path" when there is no
// data home, "no roaming dir" when the hub's folder has no parent, and data_home's
// own text ("XDG_DATA_HOME is not valid UTF-8") when it can't be named.
Result<std::string> data_folder();

// <data folder>/<identifier>/<database file>, or nullopt for an unknown key.
std::optional<std::string> tool_db_path(const std::string& data_folder, std::string_view key);

}  // namespace tallowby::suite
