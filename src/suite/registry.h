// The suite registry: the one table of the Tallowby tools. Per tool: its key and
// name, where its program and database live, the table its figures read (the figures
// themselves are rows of suite/figures.h) and what the page's card shows. The reader,
// the Summary and its JSON, what is said about a database that could not be read, the
// commands' answers and the page's cards are all driven by it. Static, read-only data; every
// location is formed afresh from the environment on each call.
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

// The registry rows in the suite's order: expenses, invoice, quotes, inventory, crm.
std::span<const ToolInfo> tools();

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
