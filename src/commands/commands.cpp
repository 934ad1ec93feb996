/*
 * Turns a command name and its JSON arguments into a reply whose JSON is already written out. A
 * call is first looked up in a fixed table, then its arguments are checked, and only then does it
 * reach the snapshot reader, the launcher or the opener; an error at any of those steps becomes a
 * refusal. Answers are built by appending to one string, with texts and amounts going through the
 * base helpers for escaping and number format. No mutable state is kept between calls. The command
 * table and the chain of branches in handle_command must be changed together.
 */
#include "commands/commands.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "base/json.h"
#include "snapshot/reader.h"
#include "snapshot/summary.h"
#include "suite/launcher.h"
#include "suite/opener.h"
#include "suite/registry.h"

namespace tallowby::commands {

namespace {

using Json = nlohmann::json;

// What a JSON value is, in words, for argument refusals: its kind, and for a scalar
// also its value ("number 5", "boolean true").
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number " + value.dump();
    // Strings, like objects and arrays, are named by kind alone, so their content, which may be
    // long, stays out of the refusal.
    case Json::value_t::string:
      return "string";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::binary:
      return "binary data";
    // Leaves the switch for the fallback below. There is no default label, so a compiler that
    // warns about unhandled enumerators will point here if the library gains a kind.
    case Json::value_t::discarded:
      break;
  }
  return "an invalid value";
}

// `json` must already be serialized; it is passed on as it is, and `text` stays empty because only
// refusals carry one.
CommandReply resolved(std::string json) {
  return CommandReply{CommandReply::Kind::resolved, std::move(json), {}};
}

// An action has no value to report, so success is the JSON literal null, not an empty string,
// which would not be valid JSON.
CommandReply from_result(const Result<void>& result) {
  if (!result) return refusal(result.error());
  return resolved("null");
}

// For key `tool` and command `open_tool` the text starts "invalid args `tool` for command
// `open_tool`: " and ends with the reason.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + reason;
}

// The text member `key` of the argument object, or the refusal for the call.
// `args` is null or an object here.
Result<std::string> text_argument(const Json& args, std::string_view command,
                                  std::string_view key) {
  const auto member = args.is_object() ? args.find(key) : args.end();
  // A call without an argument object arrives as null and gets the same refusal as an object
  // lacking the key. The object test comes first, so the iterator is compared only when find()
  // produced it.
  if (!args.is_object() || member == args.end()) {
    return Failure{invalid_args_text(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key))};
  }
  // A member that is present but null lands here, not above: {"tool":null} gives "expected a
  // string, found null", and {"tool":5} gives "found number 5".
  if (!member->is_string()) {
    return Failure{
        invalid_args_text(key, command, "expected a string, found " + describe(*member))};
  }
  return member->get<std::string>();
}

// A JSON array of strings.
std::string json_strings(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) json += ',';
    json += base::json_string(texts[i]);
  }
  return json + ']';
}

std::string quoted(std::string_view text) {
  return base::json_string(std::string(text));
}

// The tools' cards, in the page's order: {"key","name","price","create","about",
// "stat":{"field","money","words"}}.
std::string tools_json() {
  // Pointers are sorted instead of the entries, so the registry keeps its own order, which other
  // callers see.
  std::vector<const suite::ToolInfo*> cards;
  for (const suite::ToolInfo& tool : suite::tools()) cards.push_back(&tool);
  // Stable, so that cards with the same order number stay in registry order and the output doesn't
  // vary between runs.
  std::stable_sort(cards.begin(), cards.end(),
                   [](const auto* a, const auto* b) { return a->card.order < b->card.order; });
  std::string json = "[";
  for (const suite::ToolInfo* tool : cards) {
    // The opening bracket is one character, so a longer string means a card has already been
    // written and a comma is due.
    if (json.size() > 1) json += ',';
    const suite::Card& card = tool->card;
    json += "{\"key\":" + quoted(tool->key) + ",\"name\":" + quoted(tool->name) +
            ",\"price\":" + quoted(card.price) + ",\"create\":" + quoted(card.create) +
            ",\"about\":" + quoted(card.about) + ",\"stat\":{\"field\":" + quoted(card.stat) +
            ",\"money\":" + (card.stat_is_money ? "true" : "false") +
            ",\"words\":" + quoted(card.stat_words) + "}}";
  }
  return json + ']';
}

// A figure of the page (a tile, a chip, a card, the chart) and the tools' figures it
// is made of: the page says "not tracked" or "not read" for it from these. In the
// page's order, one row per pair (a card's own figure is not listed: it needs its stat).
struct Need {
  std::string_view page_figure;
  std::string_view tool;
  std::string_view field;
};

// Rows with the same page_figure must stay next to each other. needs_json opens a new member
// whenever the name changes, so a split group would write its key twice, and JSON readers commonly
// keep only the last of two equal keys.
constexpr Need kNeeds[] = {
    {"profit", "invoice", "paid_month"},
    {"profit", "invoice", "profit_month"},
    {"profit", "expenses", "expenses_month"},
    {"profit", "expenses", "profit_month"},
    {"money_in", "invoice", "paid_month"},
    {"spent", "expenses", "expenses_month"},
    {"outstanding", "invoice", "outstanding"},
    {"overdue", "invoice", "overdue_count"},
    {"overdue_total", "invoice", "overdue_total"},
    {"oldest_overdue", "invoice", "oldest_overdue_days"},
    {"due_soon", "invoice", "due_soon_count"},
    {"due_soon", "invoice", "due_soon_total"},
    {"stock", "inventory", "low_count"},
    {"stock", "inventory", "out_count"},
    {"followups", "crm", "followups_due"},
    {"months_in", "invoice", "months"},
    {"months_spent", "expenses", "months"},
    {"compare_in", "invoice", "last_month_to_date"},
    {"compare_spent", "expenses", "last_month_to_date"},
    {"periods_profit", "invoice", "periods"},
    {"periods_profit", "expenses", "periods"},
    {"periods_money_in", "invoice", "periods"},
    {"periods_spent", "expenses", "periods"},
    {"year_months_in", "invoice", "year_months"},
    {"year_months_spent", "expenses", "year_months"},
    {"receivables", "invoice", "receivables"},
    {"due_next_30", "invoice", "due_next_30"},
    {"pace", "invoice", "periods"},
    {"paying", "invoice", "periods"},
    {"first_money_in", "invoice", "first_dates"},
    {"first_spent", "expenses", "first_dates"},
};

// {"PAGE FIGURE":[["TOOL","FIELD"],...],...} in kNeeds' order.
std::string needs_json() {
  // Groups neighbouring rows in a single pass. The four profit rows become
  // "profit":[["invoice","paid_month"],...], and the first money_in row then closes that list and
  // opens its own.
  std::string json = "{";
  std::string_view figure;
  bool first = true;
  for (const Need& need : kNeeds) {
    if (first || need.page_figure != figure) {
      if (!first) json += "],";
      json += quoted(need.page_figure) + ":[";
      figure = need.page_figure;
    } else {
      json += ',';
    }
    first = false;
    json += "[" + quoted(need.tool) + "," + quoted(need.field) + "]";
  }
  // A list is otherwise closed by the row that starts the next one; the last list has no such row.
  if (!first) json += ']';
  return json + '}';
}

// {"summary":<the get_summary object>,"unread":[{"tool","reason","code","fields","file"},...],
// "absent":[KEY,...],"months":[{"month","money_in","spent"}x6],
// "year_months":[{"month","money_in","spent"}x25..36],"overdue_total":R,
// "oldest_overdue_days":N|null,"due_soon_count":N,"due_soon_total":R,
// "last_month_to_date":{"month","through","money_in","spent"},
// "periods":{NAME:{"from","through","money_in","spent","paid_on_time","paid_late",
// "days_late","previous":{...},"year_ago":{...}[,"later":{"money_in","spent"},
// "expected":{"count","total"}]}} (later and expected for the current periods),
// "receivables":{AGE:{"count","total"}},"due_next_30":{"count","total"},
// "first_dates":{"money_in":DATE|null,"spent":DATE|null},"currencies":{KEY:CODE},
// "today":DATE,"tools":[...],"needs":{...}}. Amounts are written exactly as the
// Summary's are.
std::string dashboard_json(const snapshot::Dashboard& dashboard) {
  // Written front to back in one pass, where the literal that opens a section often also closes
  // the one before it. Moving or removing a section therefore means adjusting its neighbours'
  // brackets too. The summary comes from the same to_json that get_summary uses, so both commands
  // format it alike.
  std::string json = "{\"summary\":" + snapshot::to_json(dashboard.summary) + ",\"unread\":[";
  for (std::size_t i = 0; i < dashboard.unread.size(); ++i) {
    const snapshot::Unread& unread = dashboard.unread[i];
    if (i != 0) json += ',';
    // sqlite_code and sqlite_message are not part of this answer; summary_report puts them in its
    // verbose lines.
    json += "{\"tool\":" + base::json_string(unread.tool) +
            ",\"reason\":" + base::json_string(unread.reason) +
            ",\"code\":" + base::json_string(unread.code) +
            ",\"fields\":" + json_strings(unread.fields) +
            ",\"file\":" + base::json_string(unread.file) + '}';
  }
  json += "],\"absent\":" + json_strings(dashboard.absent) + ",\"months\":[";
  // Writes the elements only, since the surrounding literals carry the brackets. Taking a span
  // lets the short and the long list of months share it.
  const auto months_json = [&json](std::span<const snapshot::Month> months) {
    for (std::size_t i = 0; i < months.size(); ++i) {
      if (i != 0) json += ',';
      json += "{\"month\":" + base::json_string(months[i].month) +
              ",\"money_in\":" + base::json_number(months[i].money_in) +
              ",\"spent\":" + base::json_number(months[i].spent) + '}';
    }
  };
  months_json(dashboard.months);
  json += "],\"year_months\":[";
  months_json(dashboard.year_months);
  json += "],\"overdue_total\":" + base::json_number(dashboard.overdue_total);
  // An empty optional becomes null, which keeps "no such age" distinct from an age of 0 days.
  json += ",\"oldest_overdue_days\":" + (dashboard.oldest_overdue_days
                                             ? std::to_string(*dashboard.oldest_overdue_days)
                                             : std::string("null"));
  json += ",\"due_soon_count\":" + std::to_string(dashboard.due_soon_count);
  json += ",\"due_soon_total\":" + base::json_number(dashboard.due_soon_total);
  const snapshot::Comparison& compare = dashboard.last_month_to_date;
  json += ",\"last_month_to_date\":{\"month\":" + base::json_string(compare.month) +
          ",\"through\":" + base::json_string(compare.through) +
          ",\"money_in\":" + base::json_number(compare.money_in) +
          ",\"spent\":" + base::json_number(compare.spent) + '}';
  json += ",\"periods\":{";
  // Returns members without braces, because a period's own figures share their object with
  // previous, year_ago and sometimes later and expected. The two earlier spans get their braces
  // where they are inserted; owed_json brings its own.
  const auto span_json = [](const snapshot::Span& span) {
    return "\"from\":" + base::json_string(span.from) +
           ",\"through\":" + base::json_string(span.through) +
           ",\"money_in\":" + base::json_number(span.money_in) +
           ",\"spent\":" + base::json_number(span.spent) +
           ",\"paid_on_time\":" + std::to_string(span.paid_on_time) +
           ",\"paid_late\":" + std::to_string(span.paid_late) +
           ",\"days_late\":" + std::to_string(span.days_late);
  };
  const auto owed_json = [](const snapshot::Owed& owed) {
    return "{\"count\":" + std::to_string(owed.count) +
           ",\"total\":" + base::json_number(owed.total) + "}";
  };
  const auto date_json = [](const std::optional<std::string>& day) {
    return day ? base::json_string(*day) : std::string("null");
  };
  // The index is the only link between a period, its name and is_current_period, so the array and
  // kPeriodNames must keep the same order, and there must be a name for each period.
  for (std::size_t i = 0; i < dashboard.periods.size(); ++i) {
    const snapshot::Period& period = dashboard.periods[i];
    if (i != 0) json += ',';
    json += base::json_string(std::string(snapshot::kPeriodNames[i])) + ":{" +
            span_json(period.itself) + ",\"previous\":{" + span_json(period.previous) +
            "},\"year_ago\":{" + span_json(period.year_ago) + "}";
    // For other periods both keys are left out altogether, not set to null, so a reader has to
    // test for their presence.
    if (snapshot::is_current_period(i)) {
      json += ",\"later\":{\"money_in\":" + base::json_number(period.later_money_in) +
              ",\"spent\":" + base::json_number(period.later_spent) +
              "},\"expected\":" + owed_json(period.expected);
    }
    json += '}';
  }
  json += "},\"receivables\":{";
  // Paired with kAgeNames by position, under the same rule as the periods above.
  for (std::size_t i = 0; i < dashboard.receivables.size(); ++i) {
    if (i != 0) json += ',';
    json += base::json_string(std::string(snapshot::kAgeNames[i])) + ":" +
            owed_json(dashboard.receivables[i]);
  }
  json += "},\"due_next_30\":" + owed_json(dashboard.due_next_30);
  json += ",\"first_dates\":{\"money_in\":" + date_json(dashboard.first_money_in) +
          ",\"spent\":" + date_json(dashboard.first_spent) + "}";
  json += ",\"currencies\":{";
  // The pairs are written in the order they are held and without a check for duplicates, so their
  // keys must be unique.
  for (std::size_t i = 0; i < dashboard.currencies.size(); ++i) {
    if (i != 0) json += ',';
    json += base::json_string(dashboard.currencies[i].first) + ":" +
            base::json_string(dashboard.currencies[i].second);
  }
  json += "},\"today\":" + base::json_string(dashboard.today);
  // Neither part depends on the snapshot: the cards come from the registry and the needs from the
  // constant table above.
  json += ",\"tools\":" + tools_json() + ",\"needs\":" + needs_json() + '}';
  return json;
}

// The table's commands; a read only reads the tools' files, an action changes
// something outside the hub.
struct Command {
  std::string_view name;
  // Feeds is_coalescable_read. Setting it for an action would allow two waiting calls to be
  // answered by one run, so the second action would not happen.
  bool read;
};
// A name missing here is reported as not handled even if handle_command has a branch for it.
constexpr Command kCommands[] = {
    {"get_summary", true},
    {"get_dashboard", true},
    {"open_tool", false},
    {"open_url", false},
};

// Names are compared exactly, case included. The pointer refers to the constant table, so it stays
// valid for the whole run of the program.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

CommandReply refusal(std::string text) {
  // Encoded before `text` is moved into the reply; in the other order the JSON could be made from
  // an emptied string.
  std::string json = base::json_string(text);
  return CommandReply{CommandReply::Kind::refused, std::move(json), std::move(text)};
}

CommandReply handle_command(std::string_view name, const nlohmann::json& args, std::stop_token stop,
                            ToolStreams tool_streams) {
  snapshot::ReadOptions read;
  // The stop token reaches only the snapshot reads; open_tool and open_url don't look at it.
  read.stop = std::move(stop);
  // The name is tested before the arguments, so an unknown command gives not_handled whatever came
  // with it. The default reply already has that kind, and the caller words the answer.
  if (find_command(name) == nullptr) return CommandReply{};

  // An array such as [1] is refused here with "found array". Past this point `args` is null or an
  // object, which text_argument relies on; the two snapshot commands ignore any members.
  if (!args.is_null() && !args.is_object()) {
    return refusal("invalid args for command `" + std::string(name) +
                   "`: expected an argument object, found " + describe(args));
  }

  // An error here means there is no summary at all. Tools that were only partly unread don't show
  // in this reply; get_dashboard lists them.
  if (name == "get_summary") {
    auto summary = snapshot::get_summary(read);
    if (!summary) return refusal(summary.error());
    return resolved(snapshot::to_json(summary.value()));
  }
  if (name == "get_dashboard") {
    auto dashboard = snapshot::get_dashboard(read);
    if (!dashboard) return refusal(dashboard.error());
    return resolved(dashboard_json(dashboard.value()));
  }
  if (name == "open_tool") {
    auto tool = text_argument(args, name, "tool");
    if (!tool) return refusal(tool.error());
    // The only command that `tool_streams` affects.
    return from_result(suite::open_tool(tool.value(), tool_streams));
  }
  // No name test is needed, since the table let only four names through and three have returned. A
  // new command needs its own branch above this point, or its call would be treated as open_url.
  auto url = text_argument(args, name, "url");
  if (!url) return refusal(url.error());
  return from_result(suite::open_url(url.value()));
}

SummaryReport summary_report(bool verbose) {
  SummaryReport report;
  // Reads the dashboard even though only the summary is printed, because the list of unread tools
  // comes with it. No stop token is passed, so the caller can't cancel this read.
  auto dashboard = snapshot::get_dashboard();
  // On this path unread_lines stays empty, so a caller must look at the reply's kind first; an
  // empty list alone doesn't mean that everything was read.
  if (!dashboard) {
    report.reply = refusal(dashboard.error());
    return report;
  }
  report.reply = resolved(snapshot::to_json(dashboard.value().summary));
  for (const snapshot::Unread& unread : dashboard.value().unread) {
    // A key the registry doesn't know is shown as it stands, so the line still appears and the
    // caller still learns that figures are missing.
    const suite::ToolInfo* tool = suite::tool_info(unread.tool);
    std::string line = (tool != nullptr ? std::string(tool->name) : unread.tool) +
                       " data couldn't be read: " + unread.reason;
    // For support: which file, and SQLite's own account where it gave one.
    if (verbose) {
      line += " (" + unread.file;
      // Zero means there is no SQLite account to add, and the brackets then hold the file alone.
      // With file crm.db, code 5 and message "database is locked", the line ends " (crm.db; SQLite
      // 5: database is locked)".
      if (unread.sqlite_code != 0) {
        line += "; SQLite " + std::to_string(unread.sqlite_code) + ": " + unread.sqlite_message;
      }
      line += ")";
    }
    report.unread_lines.push_back(std::move(line));
  }
  return report;
}

// False for a name outside the table as well, so unknown commands are not merged.
bool is_coalescable_read(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr && command->read;
}

// The name is copied in unescaped, so a caller that needs JSON must encode the whole sentence.
std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace tallowby::commands
