/*
 * Defines the suite's figures as one constant table and hands it out as a span. A row pairs a
 * measure with SQL fragments for its value and rows, plus the date column and spans that place
 * those rows in time. Nothing is computed here: readers of the table build their queries and
 * results from it, so editing a row changes what is read, and moving one changes the order that
 * others follow.
 */
#include "suite/figures.h"

namespace tallowby::suite {

namespace {

using enum Holder;
using enum Measure;
using enum Spans;

// The rows the invoice figures read.
constexpr std::string_view kPaid = "status='paid'";
// Shared by two tables: the invoice figures use it for unpaid invoices and open_quotes for quotes,
// so a change here reaches both.
constexpr std::string_view kSent = "status='sent'";

// Fields are filled by position, so a count gives {} for its value to reach `rows`. The order of
// the Summary's rows fixes both its JSON and its slots. A difference has no tool or rows: with 500
// in paid_month and 200 in expenses_month, profit_month is 300. low_count asks for quantity>0 so
// that an item is never in out_count too: with low_stock 5, quantity 3 is low and quantity 0 is
// out. The tests for '' matter because an empty text sorts before any date and would pass as
// overdue or due.
constexpr Figure kFigures[] = {
    // The Summary's, in the order of its JSON.
    {summary, "expenses_month", "", "expenses", sum, "amount", "", "expense_date", this_month},
    {summary, "paid_month", "", "invoice", sum, "total", kPaid, "paid_date", this_month},
    {summary,
     "profit_month",
     "",
     "",
     difference,
     {},
     {},
     {},
     none,
     {"paid_month", "expenses_month"}},
    {summary, "outstanding", "", "invoice", sum, "total", kSent},
    {summary, "stock_value", "", "inventory", sum, "quantity*unit_cost"},
    {summary, "overdue_count", "", "invoice", count, {}, kSent, "due_date", overdue},
    {summary, "unpaid_count", "", "invoice", count, {}, kSent},
    {summary, "open_quotes", "", "quotes", count, {}, kSent},
    {summary,
     "low_count",
     "",
     "inventory",
     count,
     {},
     "low_stock>0 AND quantity<=low_stock AND quantity>0"},
    {summary, "out_count", "", "inventory", count, {}, "quantity<=0"},
    {summary, "followups_due", "", "crm", count, {}, "next_action!='' AND next_action<=:today"},
    {summary, "contacts", "", "crm", count},
    // The dashboard's own, in the order of its members.
    {dashboard, "months", "money_in", "invoice", sum, "total", kPaid, "paid_date", six_months},
    {dashboard, "months", "spent", "expenses", sum, "amount", "", "expense_date", six_months},
    {dashboard, "overdue_total", "", "invoice", sum, "total", kSent, "due_date", overdue},
    {dashboard, "oldest_overdue_days", "", "invoice", oldest_days, "due_date",
     "status='sent' AND due_date!='' AND due_date<:today"},
    {dashboard, "due_soon_count", "", "invoice", count, {}, kSent, "due_date", due_7_days},
    {dashboard, "due_soon_total", "", "invoice", sum, "total", kSent, "due_date", due_7_days},
    {dashboard, "last_month_to_date", "money_in", "invoice", sum, "total", kPaid, "paid_date",
     last_month_to_date},
    {dashboard, "last_month_to_date", "spent", "expenses", sum, "amount", "", "expense_date",
     last_month_to_date},
    {dashboard, "periods", "money_in", "invoice", sum, "total", kPaid, "paid_date", periods},
    {dashboard, "periods", "spent", "expenses", sum, "amount", "", "expense_date", periods},
    {dashboard, "periods", "paid_on_time", "invoice", paid_on_time, "due_date", kPaid, "paid_date",
     periods},
    {dashboard, "periods", "paid_late", "invoice", paid_late, "due_date", kPaid, "paid_date",
     periods},
    {dashboard, "periods", "days_late", "invoice", days_late, "due_date", kPaid, "paid_date",
     periods},
    {dashboard, "periods", "later_money_in", "invoice", sum, "total", kPaid, "paid_date",
     periods_later},
    {dashboard, "periods", "later_spent", "expenses", sum, "amount", "", "expense_date",
     periods_later},
    {dashboard,
     "periods",
     "expected_count",
     "invoice",
     count,
     {},
     kSent,
     "due_date",
     due_by_period_end},
    {dashboard, "periods", "expected_total", "invoice", sum, "total", kSent, "due_date",
     due_by_period_end},
    {dashboard, "year_months", "money_in", "invoice", sum, "total", kPaid, "paid_date",
     chart_years},
    {dashboard, "year_months", "spent", "expenses", sum, "amount", "", "expense_date", chart_years},
    {dashboard, "receivables", "count", "invoice", count, {}, kSent, "due_date", due_ages},
    {dashboard, "receivables", "total", "invoice", sum, "total", kSent, "due_date", due_ages},
    {dashboard, "due_next_30", "count", "invoice", count, {}, kSent, "due_date", due_30_days},
    {dashboard, "due_next_30", "total", "invoice", sum, "total", kSent, "due_date", due_30_days},
    {dashboard, "first_dates", "money_in", "invoice", earliest_date, "paid_date", kPaid},
    {dashboard, "first_dates", "spent", "expenses", earliest_date, "expense_date"},
};

}  // namespace

// The table has static storage, so pointers to its rows, such as those summary_figures collects,
// stay valid for the whole run. Rows of one dashboard member that differ in `part` are separate
// figures here.
std::span<const Figure> figures() {
  return kFigures;
}

}  // namespace tallowby::suite
