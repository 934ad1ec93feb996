#include "suite/registry.h"

#include "identity/identity.h"
#include "platform/platform.h"

namespace tallowby::suite {

namespace {

// The invoice tool's database is "invoices.db" although its key and program are
// "invoice": the tool itself chose that name, so it must be kept.
constexpr ToolInfo kTools[] = {
    {"expenses",
     "Expenses",
     "Tallowby Expenses",
     "expenses",
     "com.tallowby.expenses",
     "expenses.db",
     2,
     "expenses",
     "amount expense_date",
     "amount",
     "amount",
     "amounts",
     {4, "$99", "Log expense", "Log what the business spends", "expenses_month", true,
      "this month"}},
    {"invoice",
     "Invoice",
     "Tallowby Invoice",
     "invoice",
     "com.tallowby.invoice",
     "invoices.db",
     1,
     "invoices",
     "total status paid_date due_date",
     "total",
     "amount",
     "amounts",
     {0, "$249", "New invoice", "Bill your customers and see who has paid", "outstanding", true,
      "outstanding"}},
    {"quotes",
     "Quotes",
     "Tallowby Quotes",
     "quotes",
     "com.tallowby.quotes",
     "quotes.db",
     3,
     "quotes",
     "status",
     "",
     "",
     "",
     {1, "$199", "New quote", "Send quotes and follow the open ones", "open_quotes", false,
      "open"}},
    {"inventory",
     "Inventory",
     "Tallowby Inventory",
     "inventory",
     "com.tallowby.inventory",
     "inventory.db",
     4,
     "inventory",
     "quantity low_stock unit_cost",
     "quantity unit_cost",
     "quantity or cost",
     "quantities or costs",
     {2, "$279", "Add item", "Know what is in stock and what runs low", "stock_value", true,
      "in stock"}},
    {"crm",
     "CRM",
     "Tallowby CRM",
     "crm",
     "com.tallowby.crm",
     "crm.db",
     0,
     "customers",
     "next_action",
     "",
     "",
     "",
     {3, "$19", "New contact", "Keep your contacts and who to call back", "contacts", false,
      "contacts"}},
};

// The rows each figure reads, shared by several figures.
#define TALLOWBY_SENT "status='sent'"
#define TALLOWBY_PAID "status='paid'"
#define TALLOWBY_OVERDUE TALLOWBY_SENT " AND due_date!='' AND due_date<:today"
#define TALLOWBY_DUE_SOON TALLOWBY_SENT " AND due_date>=:today AND due_date<:week_end"
// Month k back. Before the month test proper (the first seven characters equal the
// month's name) each row meets a cheaper range test on the whole date, between the
// month's name and the next month's: every text that starts with the name lies in it,
// and a number or blob matches neither test, so the rows counted are the same while
// the substring is taken only for the month's own dates.
#define TALLOWBY_MONTH(column, k, next) \
  column ">=:month_" #k " AND " column "<:month_" #next " AND substr(" column ",1,7)=:month_" #k
// Last month from its first day through :through.
#define TALLOWBY_TO_DATE(column) \
  TALLOWBY_MONTH(column, 1, 0) " AND substr(" column ",1,10)<=:through"

// A period's span i (see registry.h): before the month tests proper each row meets the
// cheap range test on the whole date, as for the months. Its whole months are those whose
// name the first seven characters spell (every span lies within one calendar year, so
// between its first and last whole month with a digit in the seventh place is exactly
// that); its last month, where it counts only through a day, as last month to date does.
#define TALLOWBY_SPAN(column, i)                                                      \
  column ">=:span_" #i "_first AND " column "<:span_" #i "_end AND (substr(" column   \
         ",1,7) BETWEEN :span_" #i "_first AND :span_" #i "_whole AND substr(" column \
         ",7,1) BETWEEN '0' AND '9' OR substr(" column ",1,7)=:span_" #i              \
         "_part AND substr(" column ",1,10)<=:span_" #i "_through)"
#define TALLOWBY_PAID_IN(i)                                                                  \
  {                                                                                          \
    "periods", "invoice", sum, "total", TALLOWBY_PAID " AND " TALLOWBY_SPAN("paid_date", i), \
        period_money_in, i                                                                   \
  }
// The year chart's months, with the same cheap range test first; the months' own names
// are picked from the groups, so a date whose first seven characters spell no month
// (2025-1-05) is in a group that names none, as `months` counts it in none.
#define TALLOWBY_YEARS(column)                                         \
  column ">=:years_first AND " column "<:years_end AND substr(" column \
         ",1,7) BETWEEN :years_first AND :years_last"
#define TALLOWBY_SPENT_IN(i) \
  { "periods", "expenses", sum, "amount", TALLOWBY_SPAN("expense_date", i), period_spent, i }

using enum Aggregate;
using enum Place;

constexpr Figure kFigures[] = {
    // The Summary's, in the order of its JSON.
    {"expenses_month", "expenses", sum, "amount", "substr(expense_date,1,7)=:month_0"},
    {"paid_month", "invoice", sum, "total", TALLOWBY_PAID " AND substr(paid_date,1,7)=:month_0"},
    {"profit_month", "", difference, {}, {}, summary, 0, {"paid_month", "expenses_month"}},
    {"outstanding", "invoice", sum, "total", TALLOWBY_SENT},
    {"stock_value", "inventory", sum, "quantity*unit_cost"},
    {"overdue_count", "invoice", count, {}, TALLOWBY_OVERDUE},
    {"unpaid_count", "invoice", count, {}, TALLOWBY_SENT},
    {"open_quotes", "quotes", count, {}, TALLOWBY_SENT},
    {"low_count", "inventory", count, {}, "low_stock>0 AND quantity<=low_stock AND quantity>0"},
    {"out_count", "inventory", count, {}, "quantity<=0"},
    {"followups_due", "crm", count, {}, "next_action!='' AND next_action<=:today"},
    {"contacts", "crm", count},
    // The dashboard's own. The current month is this month's figures themselves.
    {"months", "invoice", copy_of, {}, {}, months_money_in, 0, {"paid_month"}},
    {"months", "invoice", sum, "total", TALLOWBY_PAID " AND " TALLOWBY_MONTH("paid_date", 1, 0),
     months_money_in, 1},
    {"months", "invoice", sum, "total", TALLOWBY_PAID " AND " TALLOWBY_MONTH("paid_date", 2, 1),
     months_money_in, 2},
    {"months", "invoice", sum, "total", TALLOWBY_PAID " AND " TALLOWBY_MONTH("paid_date", 3, 2),
     months_money_in, 3},
    {"months", "invoice", sum, "total", TALLOWBY_PAID " AND " TALLOWBY_MONTH("paid_date", 4, 3),
     months_money_in, 4},
    {"months", "invoice", sum, "total", TALLOWBY_PAID " AND " TALLOWBY_MONTH("paid_date", 5, 4),
     months_money_in, 5},
    {"months", "expenses", copy_of, {}, {}, months_spent, 0, {"expenses_month"}},
    {"months", "expenses", sum, "amount", TALLOWBY_MONTH("expense_date", 1, 0), months_spent, 1},
    {"months", "expenses", sum, "amount", TALLOWBY_MONTH("expense_date", 2, 1), months_spent, 2},
    {"months", "expenses", sum, "amount", TALLOWBY_MONTH("expense_date", 3, 2), months_spent, 3},
    {"months", "expenses", sum, "amount", TALLOWBY_MONTH("expense_date", 4, 3), months_spent, 4},
    {"months", "expenses", sum, "amount", TALLOWBY_MONTH("expense_date", 5, 4), months_spent, 5},
    {"overdue_total", "invoice", sum, "total", TALLOWBY_OVERDUE, overdue_total},
    {"oldest_overdue_days", "invoice", oldest_days, "due_date", TALLOWBY_OVERDUE,
     oldest_overdue_days},
    {"due_soon_count", "invoice", count, {}, TALLOWBY_DUE_SOON, due_soon_count},
    {"due_soon_total", "invoice", sum, "total", TALLOWBY_DUE_SOON, due_soon_total},
    {"last_month_to_date", "invoice", sum, "total",
     TALLOWBY_PAID " AND " TALLOWBY_TO_DATE("paid_date"), compare_money_in},
    {"last_month_to_date", "expenses", sum, "amount", TALLOWBY_TO_DATE("expense_date"),
     compare_spent},
    // The periods: month, last month, quarter, year, last year; each itself, the period
    // before over the same days, and the same span a year earlier. A span that is
    // another figure's is that figure: this month is the Summary's, last month and the
    // one before are the months', and for a year the period before is the year before.
    {"periods", "invoice", copy_of, {}, {}, period_money_in, 0, {"paid_month"}},
    TALLOWBY_PAID_IN(1),
    TALLOWBY_PAID_IN(2),
    {"periods", "invoice", copy_of, {}, {}, period_money_in, 3, {"months"}, 1},
    {"periods", "invoice", copy_of, {}, {}, period_money_in, 4, {"months"}, 2},
    TALLOWBY_PAID_IN(5),
    TALLOWBY_PAID_IN(6),
    TALLOWBY_PAID_IN(7),
    TALLOWBY_PAID_IN(8),
    TALLOWBY_PAID_IN(9),
    TALLOWBY_PAID_IN(10),
    {"periods", "invoice", copy_of, {}, {}, period_money_in, 11, {"periods"}, 10},
    TALLOWBY_PAID_IN(12),
    TALLOWBY_PAID_IN(13),
    {"periods", "invoice", copy_of, {}, {}, period_money_in, 14, {"periods"}, 13},
    {"periods", "expenses", copy_of, {}, {}, period_spent, 0, {"expenses_month"}},
    TALLOWBY_SPENT_IN(1),
    TALLOWBY_SPENT_IN(2),
    {"periods", "expenses", copy_of, {}, {}, period_spent, 3, {"months"}, 1},
    {"periods", "expenses", copy_of, {}, {}, period_spent, 4, {"months"}, 2},
    TALLOWBY_SPENT_IN(5),
    TALLOWBY_SPENT_IN(6),
    TALLOWBY_SPENT_IN(7),
    TALLOWBY_SPENT_IN(8),
    TALLOWBY_SPENT_IN(9),
    TALLOWBY_SPENT_IN(10),
    {"periods", "expenses", copy_of, {}, {}, period_spent, 11, {"periods"}, 10},
    TALLOWBY_SPENT_IN(12),
    TALLOWBY_SPENT_IN(13),
    {"periods", "expenses", copy_of, {}, {}, period_spent, 14, {"periods"}, 13},
    // The year chart: every month from January two years back through this one.
    {"year_months",
     "invoice",
     month_sums,
     "total",
     TALLOWBY_PAID " AND " TALLOWBY_YEARS("paid_date"),
     year_months_money_in,
     0,
     {},
     0,
     "paid_date"},
    {"year_months",
     "expenses",
     month_sums,
     "amount",
     TALLOWBY_YEARS("expense_date"),
     year_months_spent,
     0,
     {},
     0,
     "expense_date"},
};

#undef TALLOWBY_SENT
#undef TALLOWBY_PAID
#undef TALLOWBY_OVERDUE
#undef TALLOWBY_DUE_SOON
#undef TALLOWBY_MONTH
#undef TALLOWBY_TO_DATE
#undef TALLOWBY_SPAN
#undef TALLOWBY_PAID_IN
#undef TALLOWBY_SPENT_IN
#undef TALLOWBY_YEARS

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
};

}  // namespace

std::span<const ToolInfo> tools() {
  return kTools;
}

std::span<const Figure> figures() {
  return kFigures;
}

std::span<const Need> needs() {
  return kNeeds;
}

const ToolInfo* tool_info(std::string_view key) {
  for (const ToolInfo& tool : kTools) {
    if (tool.key == key) return &tool;
  }
  return nullptr;
}

std::optional<std::string> tool_program_path(std::string_view key) {
  const ToolInfo* tool = tool_info(key);
  if (tool == nullptr) return std::nullopt;
  auto root = platform::program_root();
  if (!root) return std::nullopt;
  return platform::join_path(platform::join_path(*root, std::string(tool->program_folder)),
                             platform::program_file_name(std::string(tool->program)));
}

bool is_installed(std::string_view key) {
  auto program = tool_program_path(key);
  return program && platform::path_exists(*program);
}

Result<std::optional<std::string>> hub_folder() {
  auto root = platform::data_home();
  if (!root.ok()) return Failure{root.error()};
  if (!root.value()) return std::optional<std::string>();
  return std::optional<std::string>(
      platform::join_path(*root.value(), std::string(identity::kIdentifier)));
}

Result<std::string> data_folder() {
  auto hub = hub_folder();
  if (!hub.ok()) return Failure{hub.error()};
  if (!hub.value()) return Failure{"unknown path"};
  auto parent = platform::parent_folder(*hub.value());
  if (!parent) return Failure{"no roaming dir"};
  return *parent;
}

std::optional<std::string> tool_db_path(const std::string& data_folder, std::string_view key) {
  const ToolInfo* tool = tool_info(key);
  if (tool == nullptr) return std::nullopt;
  return platform::join_path(platform::join_path(data_folder, std::string(tool->identifier)),
                             std::string(tool->database));
}

}  // namespace tallowby::suite
