#include "snapshot/reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "snapshot/bounds.h"
#include "snapshot/regular_file_vfs.h"
#include "snapshot/row_sums.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

namespace {

// Every statement is made of the fixed texts below: nothing from outside is ever
// spliced in or bound. The date terms are SQL, so each statement reads the local clock
// itself when it runs.
constexpr const char* kBusinessRow =
    "SELECT COALESCE(name,''), COALESCE(currency,'USD') FROM business WHERE id=1";

// The rows each figure reads, as the WHERE of the figure's statement on its own.
constexpr const char* kSpentThisMonth =
    "substr(expense_date,1,7)=strftime('%Y-%m','now','localtime')";
#define TALLOWBY_SENT "status='sent'"
#define TALLOWBY_PAID "status='paid'"
constexpr const char* kPaidThisMonth =
    TALLOWBY_PAID " AND substr(paid_date,1,7)=strftime('%Y-%m','now','localtime')";
#define TALLOWBY_OVERDUE_DATE "due_date!='' AND due_date<date('now','localtime')"
#define TALLOWBY_DUE_SOON_DATE \
  "due_date>=date('now','localtime') AND due_date<date('now','localtime','+7 days')"
#define TALLOWBY_LOW "low_stock>0 AND quantity<=low_stock AND quantity>0"
#define TALLOWBY_OUT "quantity<=0"
constexpr const char* kSent = TALLOWBY_SENT;
constexpr const char* kOverdue = TALLOWBY_SENT " AND " TALLOWBY_OVERDUE_DATE;
constexpr const char* kDueSoon = TALLOWBY_SENT " AND " TALLOWBY_DUE_SOON_DATE;
constexpr const char* kLow = TALLOWBY_LOW;
constexpr const char* kOut = TALLOWBY_OUT;
constexpr const char* kFollowupDue = "next_action!='' AND next_action<=date('now','localtime')";

// Month k back (k = 1 to 5); the current month is the month term above.
constexpr std::array<const char*, kMonths> kMonthLabels = {
    "strftime('%Y-%m','now','localtime','start of month','-5 months')",
    "strftime('%Y-%m','now','localtime','start of month','-4 months')",
    "strftime('%Y-%m','now','localtime','start of month','-3 months')",
    "strftime('%Y-%m','now','localtime','start of month','-2 months')",
    "strftime('%Y-%m','now','localtime','start of month','-1 months')",
    "strftime('%Y-%m','now','localtime')",
};
// Month k back. Before the month test proper (the first seven characters equal the
// month's name) each row meets a cheaper range test on the whole date, between the
// month's name and the next month's: every text that starts with the name lies in it,
// and a number or blob matches neither test, so the rows counted are the same while
// the substring is taken only for the month's own dates.
#define TALLOWBY_MONTH_BACK(column, k, next)                                                   \
  column ">=strftime('%Y-%m','now','localtime','start of month','-" #k " months') AND " column \
         "<strftime('%Y-%m','now','localtime','start of month','-" #next                       \
         " months') AND "                                                                      \
         "substr(" column ",1,7)=strftime('%Y-%m','now','localtime','start of month','-" #k    \
         " months')"
constexpr const char* kSpentMonthsBack[] = {
    "",
    TALLOWBY_MONTH_BACK("expense_date", 1, 0),
    TALLOWBY_MONTH_BACK("expense_date", 2, 1),
    TALLOWBY_MONTH_BACK("expense_date", 3, 2),
    TALLOWBY_MONTH_BACK("expense_date", 4, 3),
    TALLOWBY_MONTH_BACK("expense_date", 5, 4),
};
constexpr const char* kPaidMonthsBack[] = {
    "",
    TALLOWBY_PAID " AND " TALLOWBY_MONTH_BACK("paid_date", 1, 0),
    TALLOWBY_PAID " AND " TALLOWBY_MONTH_BACK("paid_date", 2, 1),
    TALLOWBY_PAID " AND " TALLOWBY_MONTH_BACK("paid_date", 3, 2),
    TALLOWBY_PAID " AND " TALLOWBY_MONTH_BACK("paid_date", 4, 3),
    TALLOWBY_PAID " AND " TALLOWBY_MONTH_BACK("paid_date", 5, 4),
};
#undef TALLOWBY_MONTH_BACK

// The dashboard reads the expenses, invoices and inventory in one call of its own
// aggregate per row (row_sums.h), which each of these gives the row's sums. Slots of
// the invoices: 0 the sent ones, 1 the overdue ones (also candidates for the oldest),
// 2 those due soon; the paid ones go by the month of their paid_date. Of the
// inventory: 0 what is out of stock, 1 what runs low, 2 every row. Each CASE tests
// the figures' own conditions: a sent invoice is never paid, an overdue date (before
// today) always fails the due-soon test and a quantity of 0 or less the low one, so
// testing them in turn counts each row exactly where its figures' statements would.
static_assert(kByMonth == 8 && kOldest == 16);
constexpr const char* kExpensesMask = "8";
constexpr const char* kInvoicesMask =
    "CASE WHEN " TALLOWBY_SENT " THEN CASE WHEN " TALLOWBY_OVERDUE_DATE
    " THEN 19 WHEN " TALLOWBY_DUE_SOON_DATE " THEN 5 ELSE 1 END WHEN " TALLOWBY_PAID " THEN 8 END";
constexpr const char* kInventoryMask =
    "CASE WHEN " TALLOWBY_OUT " THEN 5 WHEN " TALLOWBY_LOW " THEN 6 ELSE 4 END";
#undef TALLOWBY_SENT
#undef TALLOWBY_PAID
#undef TALLOWBY_OVERDUE_DATE
#undef TALLOWBY_DUE_SOON_DATE
#undef TALLOWBY_LOW
#undef TALLOWBY_OUT
// The current local month's first second, in the Unix seconds of its local time.
constexpr const char* kThisMonthStart = "unixepoch('now','localtime','start of month')";

// What the user is told about a database that is there but could not be read in full.
constexpr std::string_view kDamaged = "the database file is damaged";
constexpr std::string_view kNotTallowby = "the database is not a Tallowby database";
constexpr std::string_view kBusy = "the database is busy (another program is writing to it)";
constexpr std::string_view kNoPermission = "you don't have permission to read it";
constexpr std::string_view kTooSlow = "reading it took too long";
constexpr std::string_view kTooLarge = "a value in it is too large to read";
constexpr std::string_view kNotCalculated = "one of its figures couldn't be calculated";
constexpr std::string_view kDiskError = "the disk reported an error while reading it";
constexpr std::string_view kNoMemory = "there wasn't enough memory to read it";
constexpr std::string_view kCantOpen = "the database file couldn't be opened";
constexpr std::string_view kOther = "the database couldn't be read";

// One statement prepared and stepped once under the statement bound.
struct FirstRow {
  Statement statement;
  int code = SQLITE_OK;   // SQLITE_ROW, SQLITE_DONE, or the (extended) code that stopped it
  bool prepared = false;  // false when it failed while being prepared
  std::string missing;    // "table NAME" or "column NAME" the statement needs and lacks
  std::string message;    // SQLite's message when it failed
};

// SQLite's message on `connection` (its generic text for `code` without one), and for
// a file that could not be opened or read, the system's error behind it.
std::string sqlite_message(sqlite3* connection, int code) {
  if (connection == nullptr) return sqlite3_errstr(code);
  std::string message = sqlite3_errmsg(connection);
  const int primary = code & 0xff;
  if (const int system = sqlite3_system_errno(connection);
      system != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR)) {
    message += ": " + platform::os_error_text(system);
  }
  return message;
}

// The tables and columns the hub's statements name. Only these are ever quoted back
// to the user: a name from anywhere else (a view's own text) comes from the file.
constexpr std::string_view kOwnNames[] = {
    "business", "id",        "name",      "currency",  "expenses",    "amount", "expense_date",
    "invoices", "total",     "status",    "paid_date", "due_date",    "quotes", "inventory",
    "quantity", "low_stock", "unit_cost", "customers", "next_action",
};

// What SQLite's "no such table: T" or "no such column: C" names, when it is one of ours.
std::string missing_name(sqlite3* connection) {
  const std::string_view message = sqlite3_errmsg(connection);
  for (const std::string_view kind : {"table", "column"}) {
    const std::string prefix = "no such " + std::string(kind) + ": ";
    if (!message.starts_with(prefix)) continue;
    std::string_view name = message.substr(prefix.size());
    if (name.starts_with("main.")) name.remove_prefix(5);
    for (const std::string_view own : kOwnNames) {
      if (name == own) return std::string(kind) + " " + std::string(name);
    }
  }
  return {};
}

FirstRow first_row(sqlite3* connection, const char* sql, const ReadOptions& options) {
  FirstRow row;
  StatementBound bound(connection, options.limits.statement_bound, options.stop);
  row.statement = prepare(connection, sql, &row.code);
  if (!row.statement) {
    if (row.code == SQLITE_OK) row.code = SQLITE_ERROR;  // nothing to run
    if (row.code == SQLITE_ERROR) row.missing = missing_name(connection);
  } else {
    row.prepared = true;
    bound.restart();
    row.code = sqlite3_step(row.statement.get());
  }
  if (row.code != SQLITE_ROW && row.code != SQLITE_DONE) {
    row.message = sqlite_message(connection, row.code);
  }
  return row;
}

// A lock still held after the lock wait, or the statement bound: asking the same
// database again in this snapshot would only wait as long once more.
bool gives_up(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT;
}

// A file that is damaged or that the disk could not read: reading the same table
// again, figure by figure, meets the same fault and only doubles the time.
bool fails_every_statement(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR;
}

std::string_view code_reason(const FirstRow& row) {
  switch (row.code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kDamaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kBusy;
    case SQLITE_INTERRUPT:
      return kTooSlow;
    case SQLITE_TOOBIG:
      return kTooLarge;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kNoPermission;
    case SQLITE_IOERR:
      return kDiskError;
    case SQLITE_NOMEM:
      return kNoMemory;
    case SQLITE_ERROR:
      // Preparing fails like this for a missing table or column; running, for a
      // figure that can't be computed (an integer sum that overflows).
      return row.prepared ? kNotCalculated : kNotTallowby;
    default:
      return kOther;
  }
}

// Why `row`'s statement on `table` failed, in the user's words.
std::string reason_for(const FirstRow& row, std::string_view table) {
  if (row.missing.starts_with("table ")) return "it has no " + row.missing.substr(6) + " table";
  if (row.missing.starts_with("column ")) {
    return "its " + std::string(table) + " table has no " + row.missing.substr(7) + " column";
  }
  return std::string(code_reason(row));
}

std::string_view open_failure_reason(sqlite3* connection, int code) {
  if ((code & 0xff) == SQLITE_CANTOPEN) {
    const std::error_code error(connection != nullptr ? sqlite3_system_errno(connection) : 0,
                                std::system_category());
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
      return kNoPermission;
    }
    return kCantOpen;
  }
  if ((code & 0xff) == SQLITE_NOMEM) return kNoMemory;
  return kOther;
}

// Column `index` of the current row as a float: NULL as 0.0, INTEGER converted, REAL
// as is, anything else 0.0.
double real_column(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, index);
    default:
      return 0.0;
  }
}

// Column `index` of the current row when it is an INTEGER, else 0.
std::int64_t integer_column(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_INTEGER) return 0;
  return sqlite3_column_int64(statement, index);
}

// Column `index` of the current row when SQLite holds it as TEXT in valid UTF-8.
std::optional<std::string> text_column(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  const int length = sqlite3_column_bytes(statement, index);
  if (bytes == nullptr) return std::nullopt;  // out of memory
  std::string text(bytes, static_cast<std::size_t>(length));
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The figures, per table, each described once: what it adds up or counts, over which
// rows, and where it goes. Every figure of a table comes from one scan, its WHERE
// turned into a CASE inside its aggregate, so a row counts (or is added) exactly when
// it satisfies the WHERE and a sum adds the same values in the same (table) order as
// the figure's statement on its own: `SELECT COALESCE(SUM(value),0) FROM table WHERE
// condition`, `SELECT COUNT(*) ...`, or for the oldest age `SELECT CAST(julianday(
// date('now','localtime')) - julianday(MIN(value)) AS INTEGER) ...`.
enum class Aggregate { sum, count, oldest_days };

using RealSlot = double& (*)(Dashboard&);
using IntegerSlot = std::int64_t& (*)(Dashboard&);
using DaysSlot = std::optional<std::int64_t>& (*)(Dashboard&);

// Where the dashboard's row sums (row_sums.h) hold a figure.
struct FromRowSums {
  enum Part { none, slot_sum, slot_rows, month_sum, oldest } part = none;
  std::size_t at = 0;  // the slot, or how many months back
};
constexpr FromRowSums slot_sum(std::size_t slot) {
  return {FromRowSums::slot_sum, slot};
}
constexpr FromRowSums slot_rows(std::size_t slot) {
  return {FromRowSums::slot_rows, slot};
}
constexpr FromRowSums month_sum(std::size_t back) {
  return {FromRowSums::month_sum, back};
}
constexpr FromRowSums kOldestDate{FromRowSums::oldest, 0};

struct Figure {
  std::string_view field;  // named in `fields` when it can't be given
  Aggregate aggregate;
  const char* value;      // what a sum adds or the oldest age reads; nullptr for a count
  const char* condition;  // nullptr for every row
  bool in_summary;        // read by get_summary too (else only by get_dashboard)
  FromRowSums from;
  RealSlot real = nullptr;
  IntegerSlot integer = nullptr;
  DaysSlot days = nullptr;
};

template <std::size_t Back>
double& money_in(Dashboard& d) {
  return d.months[kMonths - 1 - Back].money_in;
}
template <std::size_t Back>
double& spent(Dashboard& d) {
  return d.months[kMonths - 1 - Back].spent;
}

constexpr Figure kExpensesFigures[] = {
    {"expenses_month", Aggregate::sum, "amount", kSpentThisMonth, true, month_sum(0),
     [](Dashboard& d) -> double& { return d.summary.expenses_month; }},
    {"months", Aggregate::sum, "amount", kSpentMonthsBack[1], false, month_sum(1), &spent<1>},
    {"months", Aggregate::sum, "amount", kSpentMonthsBack[2], false, month_sum(2), &spent<2>},
    {"months", Aggregate::sum, "amount", kSpentMonthsBack[3], false, month_sum(3), &spent<3>},
    {"months", Aggregate::sum, "amount", kSpentMonthsBack[4], false, month_sum(4), &spent<4>},
    {"months", Aggregate::sum, "amount", kSpentMonthsBack[5], false, month_sum(5), &spent<5>},
};
constexpr Figure kInvoicesFigures[] = {
    {"paid_month", Aggregate::sum, "total", kPaidThisMonth, true, month_sum(0),
     [](Dashboard& d) -> double& { return d.summary.paid_month; }},
    {"outstanding", Aggregate::sum, "total", kSent, true, slot_sum(0),
     [](Dashboard& d) -> double& { return d.summary.outstanding; }},
    {"unpaid_count", Aggregate::count, nullptr, kSent, true, slot_rows(0), nullptr,
     [](Dashboard& d) -> std::int64_t& { return d.summary.unpaid_count; }},
    {"overdue_count", Aggregate::count, nullptr, kOverdue, true, slot_rows(1), nullptr,
     [](Dashboard& d) -> std::int64_t& { return d.summary.overdue_count; }},
    {"months", Aggregate::sum, "total", kPaidMonthsBack[1], false, month_sum(1), &money_in<1>},
    {"months", Aggregate::sum, "total", kPaidMonthsBack[2], false, month_sum(2), &money_in<2>},
    {"months", Aggregate::sum, "total", kPaidMonthsBack[3], false, month_sum(3), &money_in<3>},
    {"months", Aggregate::sum, "total", kPaidMonthsBack[4], false, month_sum(4), &money_in<4>},
    {"months", Aggregate::sum, "total", kPaidMonthsBack[5], false, month_sum(5), &money_in<5>},
    {"overdue_total", Aggregate::sum, "total", kOverdue, false, slot_sum(1),
     [](Dashboard& d) -> double& { return d.overdue_total; }},
    {"oldest_overdue_days", Aggregate::oldest_days, "due_date", kOverdue, false, kOldestDate,
     nullptr, nullptr,
     [](Dashboard& d) -> std::optional<std::int64_t>& { return d.oldest_overdue_days; }},
    {"due_soon_count", Aggregate::count, nullptr, kDueSoon, false, slot_rows(2), nullptr,
     [](Dashboard& d) -> std::int64_t& { return d.due_soon_count; }},
    {"due_soon_total", Aggregate::sum, "total", kDueSoon, false, slot_sum(2),
     [](Dashboard& d) -> double& { return d.due_soon_total; }},
};
constexpr Figure kQuotesFigures[] = {
    {"open_quotes",
     Aggregate::count,
     nullptr,
     kSent,
     true,
     {},
     nullptr,
     [](Dashboard& d) -> std::int64_t& { return d.summary.open_quotes; }},
};
constexpr Figure kInventoryFigures[] = {
    {"low_count", Aggregate::count, nullptr, kLow, true, slot_rows(1), nullptr,
     [](Dashboard& d) -> std::int64_t& { return d.summary.low_count; }},
    {"out_count", Aggregate::count, nullptr, kOut, true, slot_rows(0), nullptr,
     [](Dashboard& d) -> std::int64_t& { return d.summary.out_count; }},
    {"stock_value", Aggregate::sum, "quantity*unit_cost", nullptr, true, slot_sum(2),
     [](Dashboard& d) -> double& { return d.summary.stock_value; }},
};
constexpr Figure kCustomersFigures[] = {
    {"followups_due",
     Aggregate::count,
     nullptr,
     kFollowupDue,
     true,
     {},
     nullptr,
     [](Dashboard& d) -> std::int64_t& { return d.summary.followups_due; }},
    {"contacts",
     Aggregate::count,
     nullptr,
     nullptr,
     true,
     {},
     nullptr,
     [](Dashboard& d) -> std::int64_t& { return d.summary.contacts; }},
};

// How the dashboard's row sums read a table: which sums each row goes into, the date
// that names its month, and the value that may be the oldest ("NULL" for none).
struct RowSumsScan {
  const char* mask = nullptr;  // nullptr: the table is read with SQLite's aggregates alone
  const char* month_date = "NULL";
  const char* oldest = "NULL";
  // The sums add the product of the table's two summed values, which the row products
  // multiply themselves: one column read fewer per value than passing the product.
  bool product = false;
};

struct Table {
  std::string_view tool;
  std::string_view name;
  std::span<const Figure> figures;
  // The stored values the sums take their terms from. A text or blob that SQLite
  // can't read as a number is added as whatever number its first characters spell
  // ('1,234.50' as 1.0, 'abc' as 0.0), so the dashboard checks these in the same scan.
  std::span<const char* const> summed_values;
  std::string_view value_noun;   // what one of those values is to the user
  std::string_view values_noun;  // and several
  bool month_labels;             // the scan also reads the six months' names
  RowSumsScan row_sums;
};

constexpr const char* kAmount[] = {"amount"};
constexpr const char* kTotal[] = {"total"};
constexpr const char* kQuantityAndCost[] = {"quantity", "unit_cost"};

// In the order the figures pass visits the tools.
constexpr std::array<Table, 5> kTables{{
    {"expenses",
     "expenses",
     kExpensesFigures,
     kAmount,
     "amount",
     "amounts",
     true,
     {kExpensesMask, "expense_date"}},
    {"invoice",
     "invoices",
     kInvoicesFigures,
     kTotal,
     "amount",
     "amounts",
     true,
     {kInvoicesMask, "paid_date", "due_date"}},
    {"quotes", "quotes", kQuotesFigures, {}, {}, {}, false, {}},
    {"inventory",
     "inventory",
     kInventoryFigures,
     kQuantityAndCost,
     "quantity or cost",
     "quantities or costs",
     false,
     {kInventoryMask, "NULL", "NULL", true}},
    {"crm", "customers", kCustomersFigures, {}, {}, {}, false, {}},
}};

// Every name `fields` can hold, in the order it lists them: the Summary's figures in
// Summary order, then the dashboard's own members in theirs.
constexpr std::array<std::string_view, 17> kFieldOrder = {
    "expenses_month", "paid_month",     "profit_month", "outstanding",   "stock_value",
    "overdue_count",  "unpaid_count",   "open_quotes",  "low_count",     "out_count",
    "followups_due",  "contacts",       "months",       "overdue_total", "oldest_overdue_days",
    "due_soon_count", "due_soon_total",
};
using Fields = std::bitset<kFieldOrder.size()>;

std::size_t field_index(std::string_view field) {
  for (std::size_t i = 0; i < kFieldOrder.size(); ++i) {
    if (kFieldOrder[i] == field) return i;
  }
  return 0;  // unreachable: every field of kTables is listed
}

// What a call reads: the Summary alone, or everything the dashboard shows.
enum class Reading { summary, dashboard };

bool wanted(const Figure& figure, Reading reading) {
  return figure.in_summary || reading == Reading::dashboard;
}

// The dashboard's check, an aggregate run on the suspect rows alone (see `suspect`).
// Its arguments: the term a sum adds, the stored values the term is made of, then one
// condition per sum figure of the scan (true when the row is one that figure adds).
// A term that is a float and isn't finite, or a stored value that is a text or blob
// SQLite can't read as a number (the test SUM itself applies before adding it as
// whatever number its first characters spell), marks every figure whose condition
// holds; a stored value that isn't a number is also counted, for the reason given.
// Its result packs both: bit i for sum figure i, and the count above kCheckCountShift.
constexpr const char* kCheckFunction = "tallowby_check";
constexpr int kCheckCountShift = 16;  // a table has far fewer sum figures than 16

struct CheckTotals {
  std::int64_t figures = 0;
  std::int64_t not_numbers = 0;
};

void check_step(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* totals = static_cast<CheckTotals*>(sqlite3_aggregate_context(context, sizeof(CheckTotals)));
  if (totals == nullptr) return sqlite3_result_error_nomem(context);
  const int stored = sqlite3_value_int(values[0]);  // how many stored values follow the term
  bool not_number = false;
  bool not_finite = false;
  for (int i = 1; i <= 1 + stored && i < count; ++i) {
    const int type = sqlite3_value_numeric_type(values[i]);
    if (i > 1 && (type == SQLITE_TEXT || type == SQLITE_BLOB)) not_number = true;
    if (i == 1 && type == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(values[i]))) {
      not_finite = true;
    }
  }
  if (!not_number && !not_finite) return;
  if (not_number) ++totals->not_numbers;
  for (int i = 2 + stored, bit = 0; i < count && bit < kCheckCountShift; ++i, ++bit) {
    if (sqlite3_value_int(values[i]) != 0) totals->figures |= std::int64_t{1} << bit;
  }
}

void check_final(sqlite3_context* context) {
  auto* totals = static_cast<CheckTotals*>(sqlite3_aggregate_context(context, 0));
  const CheckTotals none;
  const CheckTotals& found = totals != nullptr ? *totals : none;
  sqlite3_result_int64(context, found.figures | (found.not_numbers << kCheckCountShift));
}

// The cheap first test that keeps the check to the rare suspect row: with its affinity
// stripped by the unary +, every text and blob sorts above any number and every
// infinity lies outside the bounds (1e308, not the largest double, so that the literal
// can't round up to infinity), while a finite number up to 1e308 passes untouched.
std::string suspect(const std::string& value) {
  return "+(" + value + ") NOT BETWEEN -1e308 AND 1e308";
}

// The columns of one scan of a table, and where each answer is in its row.
struct ScanPlan {
  std::string sql;
  std::vector<const Figure*> figures;  // figure i is column i
  std::vector<const Figure*> checked;  // the sum figures, in the order of the check's bits
  int check = -1;                      // the check's column
  int labels = -1;                     // first of the six month-name columns
  int columns = 0;                     // how many columns `sql` gives
};

// Each aggregate sees only its figure's rows (FILTER), in table order, so it gives what
// the figure's statement gives alone; and a row outside them costs no call at all.
std::string figure_column(const Figure& figure) {
  const std::string rows = figure.condition != nullptr
                               ? " FILTER (WHERE " + std::string(figure.condition) + ")"
                               : std::string();
  switch (figure.aggregate) {
    case Aggregate::sum:
      return "COALESCE(SUM(" + std::string(figure.value) + ")" + rows + ",0)";
    case Aggregate::count:
      return "COUNT(*)" + rows;
    case Aggregate::oldest_days:
      return "CAST(julianday(date('now','localtime')) - julianday(MIN(" +
             std::string(figure.value) + ")" + rows + ") AS INTEGER)";
  }
  return {};
}

// One check column for all the sum figures of a scan (they all add the same term).
std::string check_column(const Table& table, std::span<const Figure* const> sums) {
  const std::string term = sums.front()->value;
  std::string gate = suspect(term);
  std::string arguments = std::to_string(table.summed_values.size()) + "," + term;
  for (const char* stored : table.summed_values) {
    if (term != stored) gate += " OR " + suspect(stored);
    arguments += ",";
    arguments += stored;
  }
  for (const Figure* sum : sums) {
    arguments += sum->condition != nullptr ? ",(" + std::string(sum->condition) + ") IS 1" : ",1";
  }
  return std::string(kCheckFunction) + "(" + arguments + ") FILTER (WHERE " + gate + ")";
}

ScanPlan plan_scan(const Table& table, std::span<const Figure* const> figures, Reading reading) {
  ScanPlan plan;
  std::vector<std::string> columns;
  for (const Figure* figure : figures) {
    plan.figures.push_back(figure);
    columns.push_back(figure_column(*figure));
    if (figure->aggregate == Aggregate::sum) plan.checked.push_back(figure);
  }
  if (reading == Reading::dashboard) {
    if (!plan.checked.empty()) {
      plan.check = static_cast<int>(columns.size());
      columns.push_back(check_column(table, plan.checked));
    }
    if (table.month_labels) {
      plan.labels = static_cast<int>(columns.size());
      for (const char* label : kMonthLabels) columns.emplace_back(label);
    }
  }
  plan.columns = static_cast<int>(columns.size());
  plan.sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) plan.sql += ", ";
    plan.sql += columns[i];
  }
  plan.sql += " FROM ";
  plan.sql += table.name;
  return plan;
}

// SQLite's own account of a reason: its extended result code and message.
struct SqliteAccount {
  int code = 0;
  std::string message;
};

// What one snapshot learned about one tool's database.
struct ToolState {
  ToolState(const Limits& limits, const std::stop_token& stop)
      : lock_wait(limits.lock_wait, stop) {}

  std::string reason;           // the first reason the figures met; empty while all went well
  std::string business_reason;  // the name pass's, said only when the figures met none
  SqliteAccount account;        // behind `reason`
  SqliteAccount business_account;
  bool given_up = false;  // met a lock past its wait, or the statement bound
  bool absent = false;    // nothing (or a folder or named pipe) at its location
  Fields fields;          // what it could not give
  LockWait lock_wait;     // this database's lock budget, across both passes

  void note(std::string_view why, SqliteAccount sqlite = {}) {
    if (!reason.empty()) return;
    reason = why;
    account = std::move(sqlite);
  }
  void note(const FirstRow& row, std::string_view table) {
    note(reason_for(row, table), {row.code, row.message});
    if (gives_up(row.code)) given_up = true;
  }
  // The name pass, which asks for the business table, runs first; but an empty file
  // is better described by the table the tool's figures need.
  void note_business(std::string_view why, SqliteAccount sqlite) {
    if (!business_reason.empty()) return;
    business_reason = why;
    business_account = std::move(sqlite);
  }
  std::string said() const { return reason.empty() ? business_reason : reason; }
  const SqliteAccount& said_account() const { return reason.empty() ? business_account : account; }
};

// One per registry row, in registry order.
class ToolStates {
 public:
  explicit ToolStates(const ReadOptions& options) {
    for (std::size_t i = 0; i < suite::tools().size(); ++i) {
      states_.emplace_back(options.limits, options.stop);
    }
  }

  // nullptr for a key the registry doesn't have, so no tool is ever blamed for
  // another's database.
  ToolState* find(std::string_view key) {
    const suite::ToolInfo* tool = suite::tool_info(key);
    if (tool == nullptr) return nullptr;
    return &states_[static_cast<std::size_t>(tool - suite::tools().data())];
  }
  ToolState& operator[](std::size_t index) { return states_[index]; }

 private:
  std::deque<ToolState> states_;  // a deque: each state stays where SQLite was told it is
};

struct BusinessRow {
  std::string name;
  std::string currency;
};

// The tool's database for one pass, waiting for its lock out of the tool's budget;
// empty when there is nothing to read, with what was found noted.
Connection open_for_pass(const std::string& data_folder, std::string_view key,
                         const ReadOptions& options, ToolState& state) {
  ToolDb db = open_tool_db(data_folder, key, options.limits);
  if (!db.connection) {
    if (db.absent) state.absent = true;
    if (!db.unread.empty()) state.note(db.unread, {db.sqlite_code, std::move(db.sqlite_message)});
    return {};
  }
  if (const int rc = state.lock_wait.attach(db.connection.get()); rc != SQLITE_OK) {
    state.note(kOther, {rc, sqlite_message(db.connection.get(), rc)});
    return {};
  }
  return std::move(db.connection);
}

// Name and currency from the first tools' databases that have them. The CRM tool is
// never asked. A business row that is missing or not text gives nothing, quietly.
void read_business(const std::string& data_folder, const ReadOptions& options, ToolStates& states,
                   Summary& summary) {
  constexpr std::array<std::string_view, 4> kOrder = {"invoice", "expenses", "quotes", "inventory"};
  for (const std::string_view key : kOrder) {
    ToolState* state = states.find(key);
    if (state == nullptr) continue;
    if (options.stop.stop_requested()) return;
    {
      const Connection connection = open_for_pass(data_folder, key, options, *state);
      if (!connection) continue;
      const FirstRow row = first_row(connection.get(), kBusinessRow, options);
      if (row.code != SQLITE_ROW) {
        if (row.code != SQLITE_DONE) {
          state->note_business(reason_for(row, "business"), {row.code, row.message});
          if (gives_up(row.code)) state->given_up = true;
        }
        continue;
      }
      std::optional<std::string> name = text_column(row.statement.get(), 0);
      std::optional<std::string> currency = text_column(row.statement.get(), 1);
      if (!name || !currency) continue;
      if (!name->empty()) summary.business_name = std::move(*name);
      if (summary.currency == "USD" && !currency->empty()) summary.currency = std::move(*currency);
    }  // closed here, before the next database is opened
    if (!summary.business_name.empty()) return;
  }
}

void set_figure(const Figure& figure, sqlite3_stmt* row, int column, Dashboard& dashboard) {
  if (figure.real != nullptr) figure.real(dashboard) = real_column(row, column);
  if (figure.integer != nullptr) figure.integer(dashboard) = integer_column(row, column);
  if (figure.days != nullptr) {
    // CAST gives an integer or NULL (no overdue invoice, or a date SQLite can't read).
    auto& days = figure.days(dashboard);
    if (sqlite3_column_type(row, column) == SQLITE_INTEGER) {
      days = sqlite3_column_int64(row, column);
    } else {
      days.reset();
    }
  }
}

std::string not_numbers_reason(const Table& table, std::int64_t count) {
  if (count == 1) {
    return "1 " + std::string(table.value_noun) + " in its " + std::string(table.name) +
           " table isn't a number";
  }
  return std::to_string(count) + " " + std::string(table.values_noun) + " in its " +
         std::string(table.name) + " table aren't numbers";
}

std::string too_large_reason(const Table& table) {
  return "the " + std::string(table.values_noun) + " in its " + std::string(table.name) +
         " table are too large to add up";
}

// The six months' names from `row`'s columns from `first` on, unless a table before
// gave them.
void take_labels(sqlite3_stmt* row, int first, Dashboard& dashboard) {
  if (!dashboard.months.back().month.empty()) return;
  for (std::size_t k = 0; k < kMonths; ++k) {
    dashboard.months[k].month =
        text_column(row, first + static_cast<int>(k)).value_or(std::string());
  }
}

// Stores one scan's row: every figure, and in the dashboard what its check found.
void take_row(const Table& table, const ScanPlan& plan, sqlite3_stmt* row, ToolState& state,
              Dashboard& dashboard) {
  for (std::size_t i = 0; i < plan.figures.size(); ++i) {
    set_figure(*plan.figures[i], row, static_cast<int>(i), dashboard);
  }
  if (plan.check >= 0) {
    const std::int64_t found = integer_column(row, plan.check);
    const std::int64_t not_numbers = found >> kCheckCountShift;
    bool unsummable = false;
    for (std::size_t i = 0; i < plan.checked.size(); ++i) {
      const Figure& figure = *plan.checked[i];
      // The value stays as SQLite gave it (get_summary must not change), but it is no
      // figure to trust: it met a value that isn't a number, or isn't finite.
      if ((found >> i & 1) != 0 || !std::isfinite(figure.real(dashboard))) {
        state.fields.set(field_index(figure.field));
        unsummable = true;
      }
    }
    if (unsummable) {
      state.note(not_numbers > 0 ? not_numbers_reason(table, not_numbers)
                                 : too_large_reason(table));
    }
  }
  if (plan.labels >= 0) take_labels(row, plan.labels, dashboard);
}

// A row of the plan's scan that has every column the plan reads.
bool is_whole_row(const FirstRow& row, const ScanPlan& plan) {
  return row.code == SQLITE_ROW && sqlite3_column_count(row.statement.get()) == plan.columns;
}

// How the oldest candidates' texts compare in `table`'s oldest column, when the row
// sums can compare them as SQLite's MIN would: by one of SQLite's own collations, on
// UTF-8 (a UTF-16 database orders its texts by their UTF-16 bytes). nullopt when not:
// a view, a collation of the file's own, another encoding, or a failure to look.
std::optional<Collation> oldest_collation(sqlite3* connection, const Table& table,
                                          const ReadOptions& options) {
  if (std::string_view(table.row_sums.oldest) == "NULL") return Collation::binary;
  const FirstRow encoding = first_row(connection, "PRAGMA encoding", options);
  if (encoding.code != SQLITE_ROW || text_column(encoding.statement.get(), 0) != "UTF-8") {
    return std::nullopt;
  }
  const char* collation = nullptr;
  if (sqlite3_table_column_metadata(connection, "main", std::string(table.name).c_str(),
                                    table.row_sums.oldest, nullptr, &collation, nullptr, nullptr,
                                    nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  return collation_named(collation != nullptr ? collation : "BINARY");
}

// The row-sums scan: the aggregate over the table, then over its one row the oldest
// date's age and the months' names, all in one statement so that every date term
// reads the same 'now'.
std::string row_sums_sql(const Table& table, const std::string& value) {
  std::string sql = std::string("SELECT s, CAST(julianday(date('now','localtime')) - julianday(") +
                    kOldestFunction + "(s)) AS INTEGER)";
  if (table.month_labels) {
    for (const char* label : kMonthLabels) sql += std::string(", ") + label;
  }
  if (table.row_sums.product) {
    sql += std::string(" FROM (SELECT ") + kRowProductsFunction + "(" + table.row_sums.mask + "," +
           table.summed_values[0] + "," + table.summed_values[1];
  } else {
    sql += std::string(" FROM (SELECT ") + kRowSumsFunction + "(" + table.row_sums.mask + "," +
           kThisMonthStart + "," + value + "," + table.row_sums.month_date + "," +
           table.row_sums.oldest;
    // A value that is itself the stored one is checked as it is.
    if (table.summed_values.size() != 1 || value != table.summed_values.front()) {
      for (const char* stored : table.summed_values) sql += std::string(",") + stored;
    }
  }
  sql += ") AS s FROM " + std::string(table.name) + ")";
  return sql;
}

enum class RowSumsRead { taken, failed, not_used };

// Every figure of `table` from the dashboard's row sums, when they can give it as its
// own statement would. `not_used` leaves the table to SQLite's aggregates, figure by
// figure if need be: for a SQLite that sums otherwise, an oldest column the row sums
// can't order (oldest_collation), a statement that could not be run (a missing column
// is then named by the figure that needs it), an integer sum that overflows, or a
// product with a text or blob in it.
RowSumsRead read_row_sums(sqlite3* connection, const Table& table,
                          std::span<const Figure* const> figures, const ReadOptions& options,
                          ToolState& state, Dashboard& dashboard) {
  if (table.row_sums.mask == nullptr || !row_sums_add_like_sqlite()) return RowSumsRead::not_used;
  std::string value;
  for (const Figure* figure : figures) {
    if (figure->from.part == FromRowSums::none) return RowSumsRead::not_used;
    if (figure->aggregate == Aggregate::sum) value = figure->value;
  }
  if (value.empty()) return RowSumsRead::not_used;
  if (table.row_sums.product &&
      (table.summed_values.size() != 2 ||
       value != std::string(table.summed_values[0]) + "*" + table.summed_values[1])) {
    return RowSumsRead::not_used;
  }
  const std::optional<Collation> collation = oldest_collation(connection, table, options);
  if (!collation || !register_row_sums(connection, *collation)) return RowSumsRead::not_used;

  const std::string sql = row_sums_sql(table, value);
  const FirstRow row = first_row(connection, sql.c_str(), options);
  if (row.code != SQLITE_ROW) {
    if (!gives_up(row.code) && !fails_every_statement(row.code)) return RowSumsRead::not_used;
    state.note(row, table.name);
    for (const Figure* figure : figures) state.fields.set(field_index(figure->field));
    return RowSumsRead::failed;
  }
  sqlite3_stmt* const statement = row.statement.get();
  const int columns = 2 + (table.month_labels ? static_cast<int>(kMonths) : 0);
  if (sqlite3_column_count(statement) != columns ||
      sqlite3_column_type(statement, 0) != SQLITE_BLOB) {
    return RowSumsRead::not_used;
  }
  const void* blob = sqlite3_column_blob(statement, 0);
  const std::optional<RowSums> sums =
      decode_row_sums(blob, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
  if (!sums || sums->inexact) return RowSumsRead::not_used;
  const auto sum_of = [&sums](const FromRowSums& from) -> const SumTotal& {
    return from.part == FromRowSums::month_sum ? sums->months[from.at] : sums->slots[from.at];
  };
  for (const Figure* figure : figures) {
    if (figure->aggregate == Aggregate::sum && sum_of(figure->from).overflow) {
      return RowSumsRead::not_used;
    }
  }

  bool unsummable = false;
  for (const Figure* figure : figures) {
    switch (figure->from.part) {
      case FromRowSums::slot_sum:
      case FromRowSums::month_sum: {
        const SumTotal& total = sum_of(figure->from);
        figure->real(dashboard) = total.sum;
        // As in take_row: the value stays, but it is no figure to trust.
        if (total.suspect || !std::isfinite(total.sum)) {
          state.fields.set(field_index(figure->field));
          unsummable = true;
        }
        break;
      }
      case FromRowSums::slot_rows:
        figure->integer(dashboard) = sums->slots[figure->from.at].rows;
        break;
      case FromRowSums::oldest:
        set_figure(*figure, statement, 1, dashboard);
        break;
      case FromRowSums::none:
        break;
    }
  }
  if (unsummable) {
    state.note(sums->not_numbers > 0 ? not_numbers_reason(table, sums->not_numbers)
                                     : too_large_reason(table));
  }
  if (table.month_labels) take_labels(statement, 2, dashboard);
  return RowSumsRead::taken;
}

void read_table(sqlite3* connection, const Table& table, const ReadOptions& options,
                Reading reading, ToolState& state, Dashboard& dashboard) {
  std::vector<const Figure*> figures;
  for (const Figure& figure : table.figures) {
    if (wanted(figure, reading)) figures.push_back(&figure);
  }
  if (reading == Reading::dashboard && read_row_sums(connection, table, figures, options, state,
                                                     dashboard) != RowSumsRead::not_used) {
    return;
  }
  if (reading == Reading::dashboard) {
    sqlite3_create_function_v2(connection, kCheckFunction, -1,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               nullptr, &check_step, &check_final, nullptr);
  }
  const ScanPlan whole = plan_scan(table, figures, reading);
  const FirstRow row = first_row(connection, whole.sql.c_str(), options);
  if (is_whole_row(row, whole)) {
    take_row(table, whole, row.statement.get(), state, dashboard);
    return;
  }
  if (row.code == SQLITE_DONE) return;  // an aggregate always gives a row
  if (gives_up(row.code) || fails_every_statement(row.code)) {
    state.note(row, table.name);
    for (const Figure* figure : figures) state.fields.set(field_index(figure->field));
    return;
  }
  // One figure failed (an integer sum that overflows, a missing column) and took the
  // scan with it: read the figures one scan each so the others still count.
  for (const Figure* figure : figures) {
    if (state.given_up) {
      state.fields.set(field_index(figure->field));
      continue;
    }
    const ScanPlan single = plan_scan(table, std::span(&figure, 1), reading);
    const FirstRow one = first_row(connection, single.sql.c_str(), options);
    if (is_whole_row(one, single)) {
      take_row(table, single, one.statement.get(), state, dashboard);
    } else if (one.code == SQLITE_ROW) {
      // A scan text that disagrees with its plan: no column of it is read.
      state.note(kOther);
      state.fields.set(field_index(figure->field));
    } else if (one.code != SQLITE_DONE) {
      state.note(one, table.name);
      state.fields.set(field_index(figure->field));
    }
  }
}

void read_figures(const std::string& data_folder, const ReadOptions& options, Reading reading,
                  ToolStates& states, Dashboard& dashboard) {
  for (const Table& table : kTables) {
    ToolState* found = states.find(table.tool);
    if (found == nullptr) continue;
    if (options.stop.stop_requested()) return;
    ToolState& state = *found;
    if (state.given_up) state.note(state.business_reason, state.business_account);
    bool read = false;
    // Met locked or too slow in the name pass a moment ago: asking again would only
    // cost the same wait once more, and the reason is already known.
    if (!state.given_up) {
      const Connection connection = open_for_pass(data_folder, table.tool, options, state);
      if (connection) {
        read_table(connection.get(), table, options, reading, state, dashboard);
        read = true;
      }
    }
    // A database that is there but could not be opened gives none of its figures.
    if (!read && !state.reason.empty()) {
      for (const Figure& figure : table.figures) {
        if (wanted(figure, reading)) state.fields.set(field_index(figure.field));
      }
    }
  }
}

// The six months' names when no database gave them: SQLite's clock, as everywhere.
void name_months(std::array<Month, kMonths>& months) {
  if (!months.back().month.empty()) return;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READONLY, nullptr);
  const Connection connection(raw);
  if (rc != SQLITE_OK) return;
  std::string sql = "SELECT ";
  for (std::size_t k = 0; k < kMonths; ++k)
    sql += std::string(k != 0 ? ", " : "") + kMonthLabels[k];
  const FirstRow row = first_row(connection.get(), sql.c_str(), ReadOptions{});
  if (row.code != SQLITE_ROW) return;
  for (std::size_t k = 0; k < kMonths; ++k) {
    months[k].month = text_column(row.statement.get(), static_cast<int>(k)).value_or(std::string());
  }
}

Result<Dashboard> read_snapshot(Reading reading, const ReadOptions& options) {
  Result<std::string> folder = suite::data_folder();
  if (!folder) return Failure{folder.error()};
  const std::string& data_folder = folder.value();

  Dashboard dashboard;
  Summary& summary = dashboard.summary;
  for (const suite::ToolInfo& tool : suite::tools()) {
    bool* const present = presence_flag(summary, tool.key);
    if (present == nullptr) continue;
    *present = suite::is_installed(tool.key);
    if (*present) ++summary.installed_count;
  }

  ToolStates states(options);
  read_business(data_folder, options, states, summary);
  read_figures(data_folder, options, reading, states, dashboard);
  if (options.stop.stop_requested()) return Failure{std::string(kStopped)};
  summary.profit_month = summary.paid_month - summary.expenses_month;
  if (reading == Reading::summary) return dashboard;

  // The current month is this month's figures themselves, so the two always agree.
  dashboard.months.back().money_in = summary.paid_month;
  dashboard.months.back().spent = summary.expenses_month;
  name_months(dashboard.months);

  const auto& tools = suite::tools();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    ToolState& state = states[i];
    // Profit and the current month are made of this month's money in and spent.
    if (state.fields.test(field_index("expenses_month")) ||
        state.fields.test(field_index("paid_month"))) {
      state.fields.set(field_index("profit_month"));
      state.fields.set(field_index("months"));
    }
    if (!state.said().empty()) {
      Unread unread{std::string(tools[i].key),
                    state.said(),
                    {},
                    state.said_account().code,
                    state.said_account().message};
      for (std::size_t f = 0; f < kFieldOrder.size(); ++f) {
        if (state.fields.test(f)) unread.fields.emplace_back(kFieldOrder[f]);
      }
      dashboard.unread.push_back(std::move(unread));
    } else if (state.absent) {
      dashboard.absent.emplace_back(tools[i].key);
    }
  }
  return dashboard;
}

}  // namespace

ToolDb open_tool_db(const std::string& data_folder, std::string_view key, const Limits& limits) {
  const std::optional<std::string> path = suite::tool_db_path(data_folder, key);
  ToolDb absent;
  absent.absent = true;
  if (!path || path->find('\0') != std::string::npos) return absent;
  // Looked at first because even a read-only open must never leave a new file behind.
  // Only a regular file is opened: SQLite's open of a named pipe would block until a
  // writer appears, freezing the window; a folder could not be opened anyway. Neither
  // is a database the user has, so both count as no database there. A location that
  // can't be looked at may well hold one, so that is said. A device there, or a side
  // file that isn't a regular file, is named with what is wrong with it, rather than
  // left to SQLite's account of a refused open. The VFS checks again, on what it really
  // opens.
  switch (platform::path_kind(*path)) {
    case platform::PathKind::nothing:
    case platform::PathKind::folder:
    case platform::PathKind::pipe:
      return absent;
    case platform::PathKind::not_permitted:
      return ToolDb{Connection(), kNoPermission};
    case platform::PathKind::unknown:
      return ToolDb{Connection(), kCantOpen};
    case platform::PathKind::other:
    case platform::PathKind::regular_file:
      if (const std::string_view odd = odd_file_reason(*path); !odd.empty()) {
        return ToolDb{Connection(), odd};
      }
      break;
  }
  // SQLite takes file names as UTF-8.
  if (!base::is_valid_utf8(*path)) return ToolDb{Connection(), kCantOpen};

  const char* vfs = regular_file_vfs();
  ToolDb failed;
  if (vfs == nullptr) {
    failed.unread = kOther;
    failed.sqlite_code = SQLITE_ERROR;
    failed.sqlite_message = "the regular-file VFS could not be set up";
    return failed;
  }

  // Read-only and nothing else: no create, no URI names.
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, vfs);
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    failed.unread = open_failure_reason(raw, rc);
    failed.sqlite_code = rc;
    failed.sqlite_message = sqlite_message(raw, rc);
    return failed;
  }
  const auto lock_wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
      limits.lock_wait.count(), std::numeric_limits<int>::max()));
  if (const int busy = sqlite3_busy_timeout(connection.get(), lock_wait_ms); busy != SQLITE_OK) {
    failed.unread = kOther;
    failed.sqlite_code = busy;
    failed.sqlite_message = sqlite_message(connection.get(), busy);
    return failed;
  }
  // Bounds the memory one value can take: a longer text or blob fails to read
  // (SQLITE_TOOBIG) before SQLite allocates it.
  sqlite3_limit(connection.get(), SQLITE_LIMIT_LENGTH, limits.longest_value_bytes);
  ToolDb db;
  db.connection = std::move(connection);
  return db;
}

double query_real(sqlite3* connection, const char* sql) {
  const FirstRow row = first_row(connection, sql, ReadOptions{});
  return row.code == SQLITE_ROW ? real_column(row.statement.get(), 0) : 0.0;
}

std::int64_t query_integer(sqlite3* connection, const char* sql) {
  const FirstRow row = first_row(connection, sql, ReadOptions{});
  return row.code == SQLITE_ROW ? integer_column(row.statement.get(), 0) : 0;
}

Result<Dashboard> get_dashboard(const ReadOptions& options) {
  return read_snapshot(Reading::dashboard, options);
}

Result<Summary> get_summary(const ReadOptions& options) {
  Result<Dashboard> dashboard = read_snapshot(Reading::summary, options);
  if (!dashboard) return Failure{dashboard.error()};
  return std::move(dashboard).value().summary;
}

}  // namespace tallowby::snapshot
