// The dashboard's figures against the statements that define them: every value must be
// bit for bit what its statement gives when run alone on the same database, and the
// figures a statement could not give, or whose sum met a value that isn't a finite
// number, must be the ones named in `fields`. Runs on random, hostile and damaged
// databases under a clock set to month and year boundaries in several time zones.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "snapshot/reader.h"
#include "suite/registry.h"
#include "support/fixture_db.h"
#include "support/reader_fixture.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby::snapshot {
namespace {

using testing::local_date;
using testing::Sandbox;
using namespace testing::reader;

// ---------------------------------------------------------------------------------
// A clock the test sets: SQLite asks its default file-system layer (VFS) for 'now',
// so a copy of the real default that answers a set time, made the default before any
// database is opened, moves every connection in this program (the reader's too) to it.

std::int64_t g_now_ms = 0;  // Julian day in milliseconds; 0 reads the real clock
sqlite3_vfs g_real{};
sqlite3_vfs g_fixed{};

int fixed_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
  if (g_now_ms == 0) return g_real.xCurrentTimeInt64(&g_real, now);
  *now = g_now_ms;
  return SQLITE_OK;
}

int fixed_time(sqlite3_vfs*, double* now) {
  sqlite3_int64 ms = 0;
  fixed_time_int64(nullptr, &ms);
  *now = static_cast<double>(ms) / 86400000.0;
  return SQLITE_OK;
}

class FixedClock : public ::testing::Environment {
 public:
  void SetUp() override {
    sqlite3_initialize();
    g_real = *sqlite3_vfs_find(nullptr);
    g_fixed = g_real;
    g_fixed.zName = "tallowby-test-clock";
    g_fixed.xCurrentTime = &fixed_time;
    g_fixed.xCurrentTimeInt64 = &fixed_time_int64;
    ASSERT_GE(g_real.iVersion, 2);
    ASSERT_EQ(sqlite3_vfs_register(&g_fixed, /*makeDflt=*/1), SQLITE_OK);
  }
};
const auto* const kClock = ::testing::AddGlobalTestEnvironment(new FixedClock);

// Sets the clock to a UTC time and the local time zone for one scope.
class ClockAt {
 public:
  ClockAt(std::chrono::sys_seconds utc, const std::string& tz) {
    constexpr std::int64_t kUnixEpochJulianMs = 210866760000000;
    g_now_ms = kUnixEpochJulianMs + utc.time_since_epoch().count() * 1000;
    testing::use_time_zone(tz);
  }
  ~ClockAt() {
    g_now_ms = 0;
    testing::use_time_zone(std::nullopt);
  }
  ClockAt(const ClockAt&) = delete;
  ClockAt& operator=(const ClockAt&) = delete;
};

std::chrono::sys_seconds utc(int year, unsigned month, unsigned day, int hour, int minute) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
         hours{hour} + minutes{minute};
}

// ---------------------------------------------------------------------------------
// Each value's statement on its own, as the figures are defined, and how a dashboard
// holds it.

enum class Kind { real, integer, days, text };

struct Value {
  std::optional<double> real;
  std::optional<std::int64_t> integer;  // also the age in days; empty for null
  std::optional<std::string> text;      // a date; empty for null
  bool failed = false;                  // the statement could not be prepared or run
  bool untrusted = false;               // its sum met a value that isn't a finite number
};

struct Single {
  std::string tool;
  std::string field;  // as `fields` names it
  Kind kind;
  std::string sql;
  // The rows a sum adds, with the stored values it is made of: first the term, then
  // the columns it multiplies. Empty for a count or an age.
  std::string terms_sql;
  std::function<Value(const Dashboard&)> read;
};

Value real_value(double v) {
  return Value{v, std::nullopt, std::nullopt};
}
Value integer_value(std::optional<std::int64_t> v) {
  return Value{std::nullopt, v, std::nullopt};
}
Value text_value(std::optional<std::string> v) {
  return Value{std::nullopt, std::nullopt, std::move(v)};
}

constexpr const char* kMonthTerm = "strftime('%Y-%m','now','localtime')";
std::string month_back(int k) {
  return "strftime('%Y-%m','now','localtime','start of month','-" + std::to_string(k) + " months')";
}

// The year chart's months as SQLite names them for the clock: January two years back
// through this month.
std::vector<std::string> chart_month_names() {
  std::vector<std::string> names;
  for (int k = 0; k < 36; ++k) {
    names.push_back(local_date({"start of year", "-2 years", "+" + std::to_string(k) + " months"})
                        .substr(0, 7));
    if (names.back() == local_date().substr(0, 7)) break;
  }
  return names;
}

constexpr const char* kOverdueWhere =
    " WHERE status='sent' AND due_date!='' AND due_date<date('now','localtime')";
constexpr const char* kDueSoonWhere =
    " WHERE status='sent' AND due_date>=date('now','localtime') AND "
    "due_date<date('now','localtime','+7 days')";

// ---------------------------------------------------------------------------------
// The periods' spans, worked out here from SQLite's own date modifiers on the local
// date: whole months, and for a comparison off a period's last day, a last month that
// counts only through the same day (clipped to that month's end).

struct TestSpan {
  std::vector<std::string> whole;  // YYYY-MM
  std::string part;                // YYYY-MM, empty for none
  std::string part_through;        // YYYY-MM-DD
  std::string from;
  std::string through;
};

// The local date moved by SQLite's date modifiers, in order.
std::string date_of(const std::vector<std::string>& modifiers) {
  std::string sql = "SELECT date('now','localtime'";
  for (const std::string& modifier : modifiers) sql += ",'" + modifier + "'";
  sql += ")";
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* statement = nullptr;
  std::string date;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    date = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return date;
}

std::vector<std::string> plus(std::vector<std::string> modifiers, const std::string& more) {
  modifiers.push_back(more);
  return modifiers;
}

// From the month `first` names, `months` more months: all whole, or the last counted
// through today's day of the month.
TestSpan test_span(const std::vector<std::string>& first, int months, bool whole) {
  TestSpan span;
  const int day = std::stoi(local_date().substr(8, 2));
  for (int k = 0; k <= months; ++k) {
    const std::string month = date_of(plus(first, "+" + std::to_string(k) + " months"));
    if (k < months || whole) span.whole.push_back(month.substr(0, 7));
  }
  const std::vector<std::string> last = plus(first, "+" + std::to_string(months) + " months");
  const std::string month_end = date_of(plus(plus(last, "+1 months"), "-1 days"));
  span.from = date_of(first);
  span.through = month_end;
  if (!whole) {
    span.part = month_end.substr(0, 7);
    span.part_through =
        std::min(date_of(plus(last, "+" + std::to_string(day - 1) + " days")), month_end);
    span.through = span.part_through;
  }
  return span;
}

// The fifteen spans, [period * 3 + span].
std::vector<TestSpan> test_spans() {
  const std::string today = local_date();
  const int month = std::stoi(today.substr(5, 2));
  const bool month_end = local_date({"+1 days"}).substr(8, 2) == "01";
  const bool quarter_end = month_end && month % 3 == 0;
  const bool year_end = today.substr(5) == "12-31";
  const std::string into_quarter = std::to_string((month - 1) % 3);
  const std::vector<std::string> quarter = {"start of month", "-" + into_quarter + " months"};
  const int in_quarter = (month - 1) % 3;
  std::vector<TestSpan> spans = {
      test_span({"start of month"}, 0, false),
      test_span({"start of month", "-1 months"}, 0, month_end),
      test_span({"start of month", "-12 months"}, 0, month_end),
      test_span({"start of month", "-1 months"}, 0, true),
      test_span({"start of month", "-2 months"}, 0, true),
      test_span({"start of month", "-13 months"}, 0, true),
      test_span(quarter, in_quarter, false),
      quarter_end ? test_span(plus(quarter, "-3 months"), 2, true)
                  : test_span(plus(quarter, "-3 months"), in_quarter, false),
      quarter_end ? test_span(plus(quarter, "-12 months"), 2, true)
                  : test_span(plus(quarter, "-12 months"), in_quarter, false),
      test_span({"start of year"}, month - 1, false),
      year_end ? test_span({"start of year", "-1 years"}, 11, true)
               : test_span({"start of year", "-1 years"}, month - 1, false),
      {},
      test_span({"start of year", "-1 years"}, 11, true),
      test_span({"start of year", "-2 years"}, 11, true),
      {},
  };
  spans[11] = spans[10];
  spans[14] = spans[13];
  return spans;
}

// The rows of a span, as the issue words it: the first seven characters name one of its
// whole months, or its partial month with the first ten on or before its last day.
std::string span_where(const TestSpan& span, const std::string& column) {
  std::string months;
  for (const std::string& month : span.whole) months += (months.empty() ? "'" : ",'") + month + "'";
  std::string where = "(substr(" + column + ",1,7) IN (" + months + ")";
  if (!span.part.empty()) {
    where += " OR (substr(" + column + ",1,7)='" + span.part + "' AND substr(" + column +
             ",1,10)<='" + span.part_through + "')";
  }
  return where + ")";
}

const Span& dashboard_span(const Dashboard& d, std::size_t i) {
  const Period& period = d.periods[i / 3];
  return i % 3 == 0 ? period.itself : i % 3 == 1 ? period.previous : period.year_ago;
}

std::vector<Single> period_singles() {
  std::vector<Single> all;
  const std::vector<TestSpan> spans = test_spans();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::string paid =
        "FROM invoices WHERE status='paid' AND " + span_where(spans[i], "paid_date");
    const std::string spent = "FROM expenses WHERE " + span_where(spans[i], "expense_date");
    all.push_back({"invoice", "periods", Kind::real, "SELECT COALESCE(SUM(total),0) " + paid,
                   "SELECT total, total " + paid,
                   [i](const Dashboard& d) { return real_value(dashboard_span(d, i).money_in); }});
    all.push_back({"expenses", "periods", Kind::real, "SELECT COALESCE(SUM(amount),0) " + spent,
                   "SELECT amount, amount " + spent,
                   [i](const Dashboard& d) { return real_value(dashboard_span(d, i).spent); }});
    // How the invoices paid in the span were paid, by date() of both dates.
    all.push_back(
        {"invoice", "periods", Kind::integer,
         "SELECT COUNT(*) " + paid + " AND date(paid_date) <= date(due_date)", "",
         [i](const Dashboard& d) { return integer_value(dashboard_span(d, i).paid_on_time); }});
    all.push_back(
        {"invoice", "periods", Kind::integer,
         "SELECT COUNT(*) " + paid + " AND date(paid_date) > date(due_date)", "",
         [i](const Dashboard& d) { return integer_value(dashboard_span(d, i).paid_late); }});
    all.push_back(
        {"invoice", "periods", Kind::integer,
         "SELECT COALESCE(SUM(CAST(julianday(date(paid_date)) - julianday(date(due_date)) "
         "AS INTEGER)),0) " +
             paid + " AND date(paid_date) > date(due_date)",
         "", [i](const Dashboard& d) { return integer_value(dashboard_span(d, i).days_late); }});
  }
  // The current periods after today: their months, the first only after today.
  const std::string today = local_date();
  const int month = std::stoi(today.substr(5, 2));
  const int to_quarter_end = 2 - (month - 1) % 3;
  const int to_year_end = 12 - month;
  const std::vector<std::pair<int, std::size_t>> current = {
      {0, 0}, {to_quarter_end, 2}, {to_year_end, 3}};
  for (const auto& [months_on, period] : current) {
    const auto where = [&](const std::string& column) {
      std::string months = "0";  // no month after this one in the period: no row
      for (int k = 1; k <= months_on; ++k) {
        months += " OR substr(" + column + ",1,7)='" +
                  date_of({"start of month", "+" + std::to_string(k) + " months"}).substr(0, 7) +
                  "'";
      }
      return "(" + months + " OR (substr(" + column + ",1,7)='" + today.substr(0, 7) +
             "' AND substr(" + column + ",1,10)>'" + today + "'))";
    };
    const std::string paid = "FROM invoices WHERE status='paid' AND " + where("paid_date");
    const std::string spent = "FROM expenses WHERE " + where("expense_date");
    all.push_back({"invoice", "periods", Kind::real, "SELECT COALESCE(SUM(total),0) " + paid,
                   "SELECT total, total " + paid, [period](const Dashboard& d) {
                     return real_value(d.periods[period].later_money_in);
                   }});
    all.push_back({"expenses", "periods", Kind::real, "SELECT COALESCE(SUM(amount),0) " + spent,
                   "SELECT amount, amount " + spent, [period](const Dashboard& d) {
                     return real_value(d.periods[period].later_spent);
                   }});
    // What falls due from today through the period's last day, as text.
    const std::string end =
        date_of({"start of month", "+" + std::to_string(months_on + 1) + " months", "-1 days"});
    const std::string due = "FROM invoices WHERE status='sent' AND due_date >= '" + today +
                            "' AND due_date <= '" + end + "'";
    all.push_back(
        {"invoice", "periods", Kind::integer, "SELECT COUNT(*) " + due, "",
         [period](const Dashboard& d) { return integer_value(d.periods[period].expected.count); }});
    all.push_back({"invoice", "periods", Kind::real, "SELECT COALESCE(SUM(total),0) " + due,
                   "SELECT total, total " + due, [period](const Dashboard& d) {
                     return real_value(d.periods[period].expected.total);
                   }});
  }
  return all;
}

// What is owed by age, due within 30 days, and where the records begin, each as the
// owner's words define it.
std::vector<Single> coming_in_singles() {
  std::vector<Single> all;
  const std::string today = "'" + local_date() + "'";
  const auto back = [](int days) {
    return "'" + local_date({"-" + std::to_string(days) + " days"}) + "'";
  };
  const std::vector<std::string> ages = {
      "due_date >= " + today,
      "due_date < " + today + " AND due_date >= " + back(30),
      "due_date < " + back(30) + " AND due_date >= " + back(60),
      "due_date < " + back(60) + " AND due_date >= " + back(90),
      "due_date < " + back(90) + " AND due_date != ''",
      "(due_date = '' OR due_date IS NULL)",
  };
  for (std::size_t i = 0; i < ages.size(); ++i) {
    const std::string rows = "FROM invoices WHERE status='sent' AND " + ages[i];
    all.push_back({"invoice", "receivables", Kind::integer, "SELECT COUNT(*) " + rows, "",
                   [i](const Dashboard& d) { return integer_value(d.receivables[i].count); }});
    all.push_back({"invoice", "receivables", Kind::real, "SELECT COALESCE(SUM(total),0) " + rows,
                   "SELECT total, total " + rows,
                   [i](const Dashboard& d) { return real_value(d.receivables[i].total); }});
  }
  const std::string next_30 = "FROM invoices WHERE status='sent' AND due_date >= " + today +
                              " AND due_date <= '" + local_date({"+30 days"}) + "'";
  all.push_back({"invoice", "due_next_30", Kind::integer, "SELECT COUNT(*) " + next_30, "",
                 [](const Dashboard& d) { return integer_value(d.due_next_30.count); }});
  all.push_back({"invoice", "due_next_30", Kind::real, "SELECT COALESCE(SUM(total),0) " + next_30,
                 "SELECT total, total " + next_30,
                 [](const Dashboard& d) { return real_value(d.due_next_30.total); }});
  all.push_back({"invoice", "first_dates", Kind::text,
                 "SELECT MIN(date(paid_date)) FROM invoices WHERE status='paid'", "",
                 [](const Dashboard& d) { return text_value(d.first_money_in); }});
  all.push_back({"expenses", "first_dates", Kind::text,
                 "SELECT MIN(date(expense_date)) FROM expenses", "",
                 [](const Dashboard& d) { return text_value(d.first_spent); }});
  return all;
}

std::vector<Single> singles() {
  std::vector<Single> all = {
      {"expenses", "expenses_month", Kind::real,
       std::string("SELECT COALESCE(SUM(amount),0) FROM expenses WHERE substr(expense_date,1,7)=") +
           kMonthTerm,
       std::string("SELECT amount, amount FROM expenses WHERE substr(expense_date,1,7)=") +
           kMonthTerm,
       [](const Dashboard& d) { return real_value(d.summary.real("expenses_month")); }},
      {"invoice", "paid_month", Kind::real,
       std::string("SELECT COALESCE(SUM(total),0) FROM invoices WHERE status='paid' AND "
                   "substr(paid_date,1,7)=") +
           kMonthTerm,
       std::string("SELECT total, total FROM invoices WHERE status='paid' AND "
                   "substr(paid_date,1,7)=") +
           kMonthTerm,
       [](const Dashboard& d) { return real_value(d.summary.real("paid_month")); }},
      {"invoice", "outstanding", Kind::real,
       "SELECT COALESCE(SUM(total),0) FROM invoices WHERE status='sent'",
       "SELECT total, total FROM invoices WHERE status='sent'",
       [](const Dashboard& d) { return real_value(d.summary.real("outstanding")); }},
      {"invoice", "unpaid_count", Kind::integer,
       "SELECT COUNT(*) FROM invoices WHERE status='sent'", "",
       [](const Dashboard& d) { return integer_value(d.summary.integer("unpaid_count")); }},
      {"invoice", "overdue_count", Kind::integer,
       std::string("SELECT COUNT(*) FROM invoices") + kOverdueWhere, "",
       [](const Dashboard& d) { return integer_value(d.summary.integer("overdue_count")); }},
      {"quotes", "open_quotes", Kind::integer, "SELECT COUNT(*) FROM quotes WHERE status='sent'",
       "", [](const Dashboard& d) { return integer_value(d.summary.integer("open_quotes")); }},
      {"inventory", "low_count", Kind::integer,
       "SELECT COUNT(*) FROM inventory WHERE low_stock>0 AND quantity<=low_stock AND quantity>0",
       "", [](const Dashboard& d) { return integer_value(d.summary.integer("low_count")); }},
      {"inventory", "out_count", Kind::integer, "SELECT COUNT(*) FROM inventory WHERE quantity<=0",
       "", [](const Dashboard& d) { return integer_value(d.summary.integer("out_count")); }},
      {"inventory", "stock_value", Kind::real,
       "SELECT COALESCE(SUM(quantity*unit_cost),0) FROM inventory",
       "SELECT quantity*unit_cost, quantity, unit_cost FROM inventory",
       [](const Dashboard& d) { return real_value(d.summary.real("stock_value")); }},
      {"crm", "followups_due", Kind::integer,
       "SELECT COUNT(*) FROM customers WHERE next_action!='' AND "
       "next_action<=date('now','localtime')",
       "", [](const Dashboard& d) { return integer_value(d.summary.integer("followups_due")); }},
      {"crm", "contacts", Kind::integer, "SELECT COUNT(*) FROM customers", "",
       [](const Dashboard& d) { return integer_value(d.summary.integer("contacts")); }},
      {"invoice", "overdue_total", Kind::real,
       std::string("SELECT COALESCE(SUM(total),0) FROM invoices") + kOverdueWhere,
       std::string("SELECT total, total FROM invoices") + kOverdueWhere,
       [](const Dashboard& d) { return real_value(d.overdue_total); }},
      {"invoice", "oldest_overdue_days", Kind::days,
       std::string("SELECT CAST(julianday(date('now','localtime')) - julianday(MIN(due_date)) AS "
                   "INTEGER) FROM invoices") +
           kOverdueWhere,
       "", [](const Dashboard& d) { return integer_value(d.oldest_overdue_days); }},
      {"invoice", "due_soon_count", Kind::integer,
       std::string("SELECT COUNT(*) FROM invoices") + kDueSoonWhere, "",
       [](const Dashboard& d) { return integer_value(d.due_soon_count); }},
      {"invoice", "due_soon_total", Kind::real,
       std::string("SELECT COALESCE(SUM(total),0) FROM invoices") + kDueSoonWhere,
       std::string("SELECT total, total FROM invoices") + kDueSoonWhere,
       [](const Dashboard& d) { return real_value(d.due_soon_total); }},
  };
  // Last month through the same day of the month, or through its last day when it is
  // shorter.
  const std::string through =
      "min(date('now','localtime','start of month','-1 months','+'||"
      "(CAST(strftime('%d','now','localtime') AS INTEGER)-1)||' days'),"
      "date('now','localtime','start of month','-1 day'))";
  all.push_back({"invoice", "last_month_to_date", Kind::real,
                 "SELECT COALESCE(SUM(total),0) FROM invoices WHERE status='paid' AND "
                 "substr(paid_date,1,7)=" +
                     month_back(1) + " AND substr(paid_date,1,10)<=" + through,
                 "SELECT total, total FROM invoices WHERE status='paid' AND "
                 "substr(paid_date,1,7)=" +
                     month_back(1) + " AND substr(paid_date,1,10)<=" + through,
                 [](const Dashboard& d) { return real_value(d.last_month_to_date.money_in); }});
  all.push_back({"expenses", "last_month_to_date", Kind::real,
                 "SELECT COALESCE(SUM(amount),0) FROM expenses WHERE substr(expense_date,1,7)=" +
                     month_back(1) + " AND substr(expense_date,1,10)<=" + through,
                 "SELECT amount, amount FROM expenses WHERE substr(expense_date,1,7)=" +
                     month_back(1) + " AND substr(expense_date,1,10)<=" + through,
                 [](const Dashboard& d) { return real_value(d.last_month_to_date.spent); }});
  for (Single& single : period_singles()) all.push_back(std::move(single));
  for (Single& single : coming_in_singles()) all.push_back(std::move(single));
  // Month k back, k = 0 (the current month) to 5.
  for (int k = 0; k < 6; ++k) {
    const std::size_t at = static_cast<std::size_t>(5 - k);
    all.push_back({"invoice", "months", Kind::real,
                   "SELECT COALESCE(SUM(total),0) FROM invoices WHERE status='paid' AND "
                   "substr(paid_date,1,7)=" +
                       month_back(k),
                   "SELECT total, total FROM invoices WHERE status='paid' AND "
                   "substr(paid_date,1,7)=" +
                       month_back(k),
                   [at](const Dashboard& d) { return real_value(d.months[at].money_in); }});
    all.push_back(
        {"expenses", "months", Kind::real,
         "SELECT COALESCE(SUM(amount),0) FROM expenses WHERE "
         "substr(expense_date,1,7)=" +
             month_back(k),
         "SELECT amount, amount FROM expenses WHERE substr(expense_date,1,7)=" + month_back(k),
         [at](const Dashboard& d) { return real_value(d.months[at].spent); }});
  }
  // The year chart's months, each as `months` counts a month.
  const std::vector<std::string> years = chart_month_names();
  for (std::size_t i = 0; i < years.size(); ++i) {
    const std::string month = "'" + years[i] + "'";
    const auto at = [i](const Dashboard& d, double Month::*member) {
      return i < d.year_months.size() ? real_value(d.year_months[i].*member) : Value{};
    };
    const std::string paid = "FROM invoices WHERE status='paid' AND substr(paid_date,1,7)=" + month;
    const std::string spent = "FROM expenses WHERE substr(expense_date,1,7)=" + month;
    all.push_back({"invoice", "year_months", Kind::real, "SELECT COALESCE(SUM(total),0) " + paid,
                   "SELECT total, total " + paid,
                   [at](const Dashboard& d) { return at(d, &Month::money_in); }});
    all.push_back({"expenses", "year_months", Kind::real, "SELECT COALESCE(SUM(amount),0) " + spent,
                   "SELECT amount, amount " + spent,
                   [at](const Dashboard& d) { return at(d, &Month::spent); }});
  }
  return all;
}

// The names `fields` lists, in its order.
const std::vector<std::string> kFieldOrder = {
    "business_name",
    "currency",
    "expenses_month",
    "paid_month",
    "profit_month",
    "outstanding",
    "stock_value",
    "overdue_count",
    "unpaid_count",
    "open_quotes",
    "low_count",
    "out_count",
    "followups_due",
    "contacts",
    "months",
    "overdue_total",
    "oldest_overdue_days",
    "due_soon_count",
    "due_soon_total",
    "last_month_to_date",
    "periods",
    "year_months",
    "receivables",
    "due_next_30",
    "first_dates",
};

// The tools the name pass asks for the business's name and currency, in its order.
const std::vector<std::string> kNamePass = {"invoice", "expenses", "quotes", "inventory"};

struct Opened {
  sqlite3* connection = nullptr;
  ~Opened() { sqlite3_close(connection); }
};

// The statement run alone, its column read as the figure's kind reads it.
Value run_alone(sqlite3* connection, const Single& single) {
  Value value;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(connection, single.sql.c_str(), -1, &statement, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  if (rc != SQLITE_ROW) {
    sqlite3_finalize(statement);
    value.failed = true;
    if (single.kind == Kind::real) value.real = 0.0;
    if (single.kind == Kind::integer) value.integer = 0;
    return value;
  }
  const int type = sqlite3_column_type(statement, 0);
  switch (single.kind) {
    case Kind::real:
      value.real = type == SQLITE_INTEGER ? static_cast<double>(sqlite3_column_int64(statement, 0))
                   : type == SQLITE_FLOAT ? sqlite3_column_double(statement, 0)
                                          : 0.0;
      value.untrusted = !std::isfinite(*value.real);
      break;
    case Kind::integer:
      value.integer = type == SQLITE_INTEGER ? sqlite3_column_int64(statement, 0) : 0;
      break;
    case Kind::days:
      if (type == SQLITE_INTEGER) value.integer = sqlite3_column_int64(statement, 0);
      break;
    case Kind::text:
      if (type == SQLITE_TEXT) {
        value.text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
      break;
  }
  sqlite3_finalize(statement);
  if (single.terms_sql.empty()) return value;
  // Every term the sum added, and what it was made of: SUM adds a text or blob that
  // SQLite can't read as a number as whatever number its first characters spell.
  // Each term is asked for its numeric type inside SQLite, through a function of the
  // test's own, as the reader's check asks for it.
  const std::size_t from = single.terms_sql.find(" FROM ");
  std::string terms = single.terms_sql.substr(7, from - 7);
  std::string sql = "SELECT ";
  for (std::size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 2) {
    comma = terms.find(", ", start);
    if (start != 0) sql += ", ";
    sql += "numeric_type(" + terms.substr(start, comma - start) + ")";
  }
  sql += single.terms_sql.substr(from);
  sqlite3_create_function_v2(
      connection, "numeric_type", 1, SQLITE_UTF8, nullptr,
      [](sqlite3_context* context, int, sqlite3_value** values) {
        const int kind = sqlite3_value_numeric_type(values[0]);
        const bool infinite =
            kind == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(values[0]));
        sqlite3_result_int(context, infinite ? -1 : kind);
      },
      nullptr, nullptr, nullptr);
  if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    return value;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      const int numeric = sqlite3_column_int(statement, column);
      if (numeric == SQLITE_TEXT || numeric == SQLITE_BLOB) value.untrusted = true;
      if (column == 0 && numeric == -1) value.untrusted = true;
    }
  }
  sqlite3_finalize(statement);
  return value;
}

std::string show(const Value& v) {
  if (v.real)
    return base::json_number(*v.real) + " (bits " +
           std::to_string(std::bit_cast<std::uint64_t>(*v.real)) + ")";
  if (v.text) return "'" + *v.text + "'";
  return v.integer ? std::to_string(*v.integer) : "null";
}

// How close a sum must be to its statement's: the same bits, or (where an index makes
// SQLite add the same rows in another order) the same cents.
enum class Match { bits, cents };

bool same(const Value& a, const Value& b, Match match = Match::bits) {
  if (a.real || b.real) {
    if (!a.real || !b.real) return false;
    if (match == Match::cents) return std::llround(*a.real * 100) == std::llround(*b.real * 100);
    return std::bit_cast<std::uint64_t>(*a.real) == std::bit_cast<std::uint64_t>(*b.real);
  }
  return a.integer == b.integer && a.text == b.text;
}

// Compares a dashboard read from `sandbox` with every statement run alone there.
void expect_matches_single_statements(const Sandbox& sandbox, Match match = Match::bits) {
  const Dashboard dashboard = dashboard_or_fail();
  std::map<std::string, std::set<std::string>> expected_fields;
  for (const Single& single : singles()) {
    SCOPED_TRACE(single.tool + " " + single.field + ": " + single.sql);
    Opened db;
    const std::string path = sandbox.database_path(single.tool);
    const int opened = sqlite3_open_v2(path.c_str(), &db.connection, SQLITE_OPEN_READONLY, nullptr);
    EXPECT_EQ(opened, SQLITE_OK);
    if (opened != SQLITE_OK) continue;
    const Value alone = run_alone(db.connection, single);
    const Value seen = single.read(dashboard);
    EXPECT_TRUE(same(seen, alone, match))
        << "dashboard " << show(seen) << ", alone " << show(alone);
    if (alone.failed || alone.untrusted) {
      expected_fields[single.tool].insert(single.field);
      if (single.field == "expenses_month" || single.field == "paid_month") {
        expected_fields[single.tool].insert("profit_month");
      }
    }
  }
  // Each span's days.
  const std::vector<TestSpan> spans = test_spans();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(dashboard_span(dashboard, i).from, spans[i].from) << "span " << i;
    EXPECT_EQ(dashboard_span(dashboard, i).through, spans[i].through) << "span " << i;
  }
  // When no tool gives a business row, the first whose business table could not be
  // read has lost the name and currency.
  bool given = false;
  std::string first_failed;
  for (const std::string& tool : kNamePass) {
    Opened db;
    const std::string path = sandbox.database_path(tool);
    if (sqlite3_open_v2(path.c_str(), &db.connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      continue;
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(
        db.connection,
        "SELECT COALESCE(name,''), COALESCE(currency,'USD') FROM business WHERE id=1", -1,
        &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_TEXT &&
        sqlite3_column_type(statement, 1) == SQLITE_TEXT) {
      given = true;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && first_failed.empty()) first_failed = tool;
    sqlite3_finalize(statement);
  }
  if (!given && !first_failed.empty()) {
    expected_fields[first_failed].insert("business_name");
    expected_fields[first_failed].insert("currency");
  }
  // The current month's entry is this month's figures themselves.
  EXPECT_TRUE(same(real_value(dashboard.months.back().money_in),
                   real_value(dashboard.summary.real("paid_month"))));
  EXPECT_TRUE(same(real_value(dashboard.months.back().spent),
                   real_value(dashboard.summary.real("expenses_month"))));

  std::map<std::string, std::vector<std::string>> seen_fields;
  for (const Unread& unread : dashboard.unread) seen_fields[unread.tool] = unread.fields;
  for (const auto& tool : suite::tools()) {
    const std::string key(tool.key);
    std::vector<std::string> want;
    for (const std::string& field : kFieldOrder) {
      if (expected_fields[key].count(field) != 0) want.push_back(field);
    }
    EXPECT_EQ(seen_fields[key], want) << key;
  }
}

// The six months' names as SQLite gives them for the clock.
std::vector<std::string> month_names() {
  std::vector<std::string> names;
  for (int k = 5; k >= 0; --k)
    names.push_back(
        local_date({"start of month", "-" + std::to_string(k) + " months"}).substr(0, 7));
  return names;
}

// Every database here has a business table without a row, so the name pass finds
// nothing to say and a tool's reason comes from its figures.
constexpr const char* kEmptyBusiness =
    "CREATE TABLE business (id INTEGER PRIMARY KEY, name TEXT, currency TEXT);";

// ---------------------------------------------------------------------------------
// Random tables: rows of random types and values, dated on both sides of every date
// the figures test, so sums of many magnitudes meet every kind of row.

class RandomSuite {
 public:
  // `cents`: every amount a whole number of cents, as the tools store money, so that
  // sums in another order may differ only by rounding; `indexed`: the tools' tables
  // get indexes over their status and date columns.
  explicit RandomSuite(unsigned seed, bool cents = false, bool indexed = false)
      : random_(seed),
        hostile_(!cents && seed % 4 == 0),
        typed_(seed % 3 != 0),
        cents_(cents),
        indexed_(indexed) {
    for (const std::string& d :
         {local_date(), local_date({"-1 day"}), local_date({"+1 day"}), local_date({"+6 days"}),
          local_date({"+7 days"}), local_date({"start of month"}),
          local_date({"start of month", "-1 day"}), local_date({"start of month", "+1 month"}),
          local_date({"start of month", "-5 months"}),
          local_date({"start of month", "-5 months", "-1 day"}),
          local_date({"start of month", "-3 months", "+14 days"}),
          local_date({"start of month", "-1 months", "+27 days"}),
          local_date({"start of month", "-12 months"}), local_date({"-1 years"}),
          local_date({"-1 years", "+1 days"}), local_date({"-1 years", "-1 days"}),
          local_date({"start of month", "-1 months", "+1 days"}), local_date({"-1 months"}),
          local_date({"-3 months"}), local_date({"-3 months", "+1 days"}),
          local_date({"start of year"}), local_date({"start of year", "-1 days"}),
          local_date({"-2 years"}), local_date({"start of year", "-2 years"}),
          local_date({"start of year", "-2 years", "-1 days"}),
          local_date({"start of month", "-13 months", "+14 days"}),
          // The ages of what is owed, either side of each edge,
          // and what falls due within 30 days and by a period's end.
          local_date({"-30 days"}), local_date({"-31 days"}), local_date({"-60 days"}),
          local_date({"-61 days"}), local_date({"-90 days"}), local_date({"-91 days"}),
          local_date({"+30 days"}), local_date({"+31 days"}),
          local_date({"start of month", "+1 month", "-1 day"}),
          local_date({"start of year", "+1 year", "-1 day"}), local_date({"+20 years"}),
          local_date({"-40 years"})}) {
      dates_.push_back("'" + d + "'");
    }
    const std::string today = local_date();
    dates_.insert(
        dates_.end(),
        {"'" + today + "T23:59'", "'" + today.substr(0, 7) + "'",
         "'" + today.substr(8, 2) + "/" + today.substr(5, 2) + "/" + today.substr(0, 4) + "'",
         "'" + today.substr(0, 5) + std::to_string(std::stoi(today.substr(5, 2))) +
             "-01'",  // month not zero-padded
         "''", "NULL", "'soon'", "20261215", "X'32303236'",
         // Shapes a month range would count and a month test doesn't: a month name cut
         // short, a letter for the month's second digit, a day past any month's end.
         "'" + today.substr(0, 6) + "'", "'" + today.substr(0, 5) + "0a-01'",
         "'" + today.substr(0, 5) + "1:-01'", "'" + local_date({"-1 months"}).substr(0, 8) + "99'",
         "'" + local_date({"-1 years"}).substr(0, 8) + "3x'"});
  }

  void write(const Sandbox& sandbox) {
    const std::string begin =
        std::string(kEmptyBusiness) + "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; BEGIN;";
    std::string expenses =
        begin + (typed_ ? "CREATE TABLE expenses (amount REAL, expense_date TEXT);"
                        : "CREATE TABLE expenses (amount, expense_date);");
    for (int i = pick(150); i > 0; --i) {
      expenses += "INSERT INTO expenses VALUES (" + amount() + ", " + date() + ");";
    }
    if (indexed_) expenses += "CREATE INDEX by_date ON expenses (expense_date);";
    sandbox.create_database("expenses", expenses + "COMMIT;");
    std::string invoices =
        begin + (typed_ ? "CREATE TABLE invoices (total REAL, status TEXT, paid_date TEXT, "
                          "due_date TEXT);"
                        : "CREATE TABLE invoices (total, status, paid_date, due_date);");
    for (int i = pick(200); i > 0; --i) {
      invoices += "INSERT INTO invoices VALUES (" + amount() + ", " +
                  one_of({"'paid'", "'paid'", "'sent'", "'sent'", "'draft'", "'Sent'", "NULL"}) +
                  ", " + date() + ", " + date() + ");";
    }
    if (indexed_) {
      invoices +=
          "CREATE INDEX by_due ON invoices (status, due_date);"
          "CREATE INDEX by_paid ON invoices (status, paid_date);";
    }
    sandbox.create_database("invoice", invoices + "COMMIT;");
    std::string inventory = begin + "CREATE TABLE inventory (quantity, low_stock, unit_cost);";
    for (int i = pick(100); i > 0; --i) {
      inventory +=
          "INSERT INTO inventory VALUES (" + amount() + ", " + amount() + ", " + amount() + ");";
    }
    sandbox.create_database("inventory", inventory + "COMMIT;");
    std::string customers = begin + "CREATE TABLE customers (next_action);";
    for (int i = pick(60); i > 0; --i)
      customers += "INSERT INTO customers VALUES (" + date() + ");";
    sandbox.create_database("crm", customers + "COMMIT;");
    sandbox.create_database("quotes", std::string(kEmptyBusiness) +
                                          "CREATE TABLE quotes (status); INSERT INTO quotes VALUES "
                                          "('sent'), ('draft');");
  }

 private:
  int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }
  std::string one_of(std::initializer_list<const char*> choices) {
    return *(choices.begin() + pick(static_cast<int>(choices.size())));
  }
  std::string date() {
    return dates_[static_cast<std::size_t>(pick(static_cast<int>(dates_.size())))];
  }
  std::string amount() {
    char text[64];
    // Mostly cents and fractions of cents of many sizes, whose sums round differently
    // in every order; now and then a whole number, NULL, a text or blob; in hostile
    // suites also infinities and whole numbers whose sum overflows.
    if (cents_) {
      const int cents = std::uniform_int_distribution<int>(-5000, 2000000)(random_);
      std::snprintf(text, sizeof text, "%d.%02d", cents / 100, std::abs(cents % 100));
      return cents < 0 && cents > -100 ? "-" + std::string(text) : text;
    }
    const int choice = pick(hostile_ ? 40 : 32);
    switch (choice) {
      case 0:
        return "NULL";
      case 1:
        return std::to_string(pick(21) - 5);
      case 2:
        return "'12.5'";
      case 3:
        return one_of({"'lots'", "'1,234.50'", "X'3132'", "' 7 '"});
      case 4: {
        const double big = std::uniform_real_distribution<double>(-1e300, 1e300)(random_);
        std::snprintf(text, sizeof text, "%.17g", big);
        return text;
      }
      case 32:
        return one_of({"9e999", "-9e999"});
      case 33:
        return "4611686018427387904";
      case 34:
        return "1.5e308";
      default: {
        const double value =
            std::uniform_real_distribution<double>(-1e4, 1e6)(random_) / std::pow(10.0, pick(6));
        std::snprintf(text, sizeof text, "%.17g", value);
        return text;
      }
    }
  }

  std::mt19937 random_;
  bool hostile_;
  bool typed_;
  bool cents_;
  bool indexed_;
  std::vector<std::string> dates_;
};

struct ClockCase {
  const char* what;
  std::chrono::sys_seconds now;
  std::string tz;
};

const std::vector<ClockCase> kClocks = {
    {"mid-month", utc(2026, 12, 15, 12, 0), "UTC0"},
    {"new year's first minute", utc(2026, 1, 1, 0, 0), "UTC0"},
    {"new year's eve's last minute", utc(2025, 12, 31, 23, 59), "UTC0"},
    {"UTC+14 is already in March", utc(2026, 2, 28, 10, 30), "AAA-14"},
    {"UTC-12 is still in December", utc(2027, 1, 1, 11, 0), "BBB12"},
    {"a leap day", utc(2024, 2, 29, 12, 0), "UTC0"},
    {"the last day of July: months back from a 31st", utc(2026, 7, 31, 20, 0), "CCC-5"},
    {"due soon runs into the new year", utc(2026, 12, 28, 9, 0), "UTC0"},
    {"half-hour zone over midnight into a month", utc(2026, 4, 30, 19, 0), "DDD-5:30"},
    {"a month's first day", utc(2026, 12, 1, 8, 0), "UTC0"},
    {"a month's last day", utc(2026, 11, 30, 20, 0), "UTC0"},
    {"31 March, after a February of 28 days", utc(2026, 3, 31, 12, 0), "UTC0"},
    {"30 January", utc(2026, 1, 30, 12, 0), "UTC0"},
    {"29 February's last minute in UTC+14", utc(2024, 2, 29, 9, 59), "GGG-14"},
    {"a quarter's first day", utc(2026, 10, 1, 12, 0), "UTC0"},
    {"a quarter's last day", utc(2026, 9, 30, 12, 0), "UTC0"},
    {"a year's last day", utc(2026, 12, 31, 12, 0), "UTC0"},
    {"28 February, a year after a leap day", utc(2025, 2, 28, 12, 0), "UTC0"},
    {"the 1st of a month at 00:00:01", utc(2026, 5, 1, 0, 0) + std::chrono::seconds(1), "UTC0"},
};

TEST(DashboardFigures, EqualTheirStatementsOnRandomTablesAroundMonthAndYearEnds) {
  int flagged = 0;
  int with_money = 0;
  for (const ClockCase& clock : kClocks) {
    const ClockAt at(clock.now, clock.tz);
    for (unsigned seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(std::string(clock.what) + ", seed " + std::to_string(seed));
      Sandbox sandbox;
      RandomSuite(seed * 31 + static_cast<unsigned>(&clock - kClocks.data())).write(sandbox);
      expect_matches_single_statements(sandbox);
      const Dashboard dashboard = dashboard_or_fail();
      std::vector<std::string> names;
      for (const Month& month : dashboard.months) names.push_back(month.month);
      EXPECT_EQ(names, month_names());
      names.clear();
      for (const Month& month : dashboard.year_months) names.push_back(month.month);
      EXPECT_EQ(names, chart_month_names());
      for (const Unread& unread : dashboard.unread) {
        if (!unread.fields.empty()) ++flagged;
      }
      if (dashboard.overdue_total != 0.0 && dashboard.months[2].money_in != 0.0) ++with_money;
    }
  }
  // The random tables reach both kinds of outcome: clean sums and flagged ones.
  EXPECT_GT(flagged, 10);
  EXPECT_GT(with_money, 10);
}

// Last month's span to compare with this month so far, and the snapshot's day, for
// the local date the clock gives.
TEST(DashboardFigures, LastMonthToDateRunsThroughTodaysDayOrLastMonthsEnd) {
  struct Case {
    std::chrono::sys_seconds now;
    std::string tz;
    std::string today;
    std::string month;
    std::string through;
  };
  const std::vector<Case> cases = {
      {utc(2026, 12, 15, 12, 0), "UTC0", "2026-12-15", "2026-11", "2026-11-15"},
      {utc(2026, 12, 1, 0, 0), "UTC0", "2026-12-01", "2026-11", "2026-11-01"},
      {utc(2026, 11, 30, 23, 59), "UTC0", "2026-11-30", "2026-10", "2026-10-30"},
      {utc(2026, 3, 31, 12, 0), "UTC0", "2026-03-31", "2026-02", "2026-02-28"},
      {utc(2026, 3, 29, 12, 0), "UTC0", "2026-03-29", "2026-02", "2026-02-28"},
      {utc(2024, 3, 30, 12, 0), "UTC0", "2024-03-30", "2024-02", "2024-02-29"},
      {utc(2024, 2, 29, 12, 0), "UTC0", "2024-02-29", "2024-01", "2024-01-29"},
      {utc(2026, 1, 30, 12, 0), "UTC0", "2026-01-30", "2025-12", "2025-12-30"},
      {utc(2026, 1, 1, 0, 30), "UTC0", "2026-01-01", "2025-12", "2025-12-01"},
      {utc(2025, 12, 31, 11, 0), "AAA-14", "2026-01-01", "2025-12", "2025-12-01"},
      {utc(2026, 1, 1, 11, 0), "BBB12", "2025-12-31", "2025-11", "2025-11-30"},
      {utc(2026, 5, 31, 12, 0), "UTC0", "2026-05-31", "2026-04", "2026-04-30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today + " " + c.tz);
    const ClockAt at(c.now, c.tz);
    const Sandbox sandbox;
    const Dashboard dashboard = dashboard_or_fail();
    EXPECT_EQ(dashboard.today, c.today);
    EXPECT_EQ(dashboard.last_month_to_date.month, c.month);
    EXPECT_EQ(dashboard.last_month_to_date.through, c.through);
    EXPECT_EQ(dashboard.months[4].month, c.month);
  }
}

// The year chart on a small fixture across a New Year: from January two years back
// through this month (25 months on 1 January, 36 on 31 December), each month what its
// own statement gives, dates of odd shapes counted as `months` counts them (in no
// month), and a month with no rows 0.
TEST(DashboardFigures, YearMonthsRunFromJanuaryTwoYearsBackThroughThisMonth) {
  struct Case {
    std::chrono::sys_seconds now;
    std::string tz;
    std::size_t count;
    std::string first;
    std::string last;
  };
  const std::vector<Case> cases = {
      {utc(2026, 1, 1, 0, 0), "UTC0", 25, "2024-01", "2026-01"},
      {utc(2025, 12, 31, 23, 59), "UTC0", 36, "2023-01", "2025-12"},
      {utc(2025, 12, 31, 11, 0), "AAA-14", 25, "2024-01", "2026-01"},
  };
  const std::string rows =
      "('2025-12-31'), ('2026-01-01'), ('2026-01-01T09:00'), ('2025-1-05'), ('2025-01'), (''),"
      " (NULL), (20260101), ('2024-01-01'), ('2023-12-31'), ('2023-01-15'), ('2026-02-01'),"
      " ('2025-12-99'), ('2025-12'), (X'323032352d3132')";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last + " " + c.tz);
    const ClockAt at(c.now, c.tz);
    Sandbox sandbox;
    sandbox.create_database(
        "invoice", std::string(kEmptyBusiness) +
                       "CREATE TABLE invoices (total, status, paid_date, due_date);"
                       "CREATE TABLE d (paid_date); INSERT INTO d VALUES " +
                       rows +
                       ";INSERT INTO invoices SELECT 0.1 * rowid + 1e-3 * rowid * rowid, "
                       "CASE WHEN rowid % 5 = 0 THEN 'sent' ELSE 'paid' END, paid_date, NULL "
                       "FROM d; INSERT INTO invoices SELECT total * 7.3, status, paid_date, "
                       "NULL FROM invoices;");
    sandbox.create_database("expenses", std::string(kEmptyBusiness) +
                                            "CREATE TABLE expenses (amount, expense_date);"
                                            "CREATE TABLE d (expense_date); INSERT INTO d VALUES " +
                                            rows +
                                            ";INSERT INTO expenses SELECT 0.3 * rowid, "
                                            "expense_date FROM d; INSERT INTO expenses SELECT "
                                            "amount / 3.7, expense_date FROM expenses;");
    sandbox.create_database("inventory", std::string(kEmptyBusiness) +
                                             "CREATE TABLE inventory (quantity, low_stock, "
                                             "unit_cost);");
    sandbox.create_database("quotes",
                            std::string(kEmptyBusiness) + "CREATE TABLE quotes (status);");
    sandbox.create_database("crm",
                            std::string(kEmptyBusiness) + "CREATE TABLE customers (next_action);");
    expect_matches_single_statements(sandbox);
    const Dashboard dashboard = dashboard_or_fail();
    ASSERT_EQ(dashboard.year_months.size(), c.count);
    EXPECT_EQ(dashboard.year_months.front().month, c.first);
    EXPECT_EQ(dashboard.year_months.back().month, c.last);
    // This month's entry is the summary's, and a month without rows is 0.
    EXPECT_EQ(dashboard.year_months.back().money_in, dashboard.summary.real("paid_month"));
    EXPECT_EQ(dashboard.year_months.back().spent, dashboard.summary.real("expenses_month"));
    EXPECT_EQ(dashboard.year_months[1].money_in, 0.0);
    EXPECT_TRUE(dashboard.unread.empty());
  }
}

// Today is the system's local date in every year it can name: past 2037 SQLite's own
// 'localtime' takes the offset a zone had in 2000, a day off where the zone moved.
TEST(DashboardFigures, TodayIsTheLocalDateBeyond2037) {
  Sandbox sandbox;
  struct Case {
    std::chrono::sys_seconds utc;
    const char* tz;
    const char* today;
    int hour_on_1_june_2020;  // the local hour at 01:00 UTC on 1 June 2020
  };
  const Case cases[] = {
      // 23:30 on 31 December 2040 in Sao Paulo (no summer time since 2019).
      {utc(2041, 1, 1, 2, 30), "America/Sao_Paulo", "2040-12-31", 22},
      // Apia crossed the date line in 2011: noon UTC is already the next day there.
      {utc(2045, 6, 15, 12, 0), "Pacific/Apia", "2045-06-16", 14},
      {utc(2038, 1, 19, 3, 14), "UTC", "2038-01-19", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const ClockAt at(c.utc, c.tz);
    // A C runtime without the zone's rules (Windows' reads only "XXX3"-style names)
    // can't say.
    const std::time_t probe = std::chrono::system_clock::to_time_t(utc(2020, 6, 1, 1, 0));
    if (std::localtime(&probe)->tm_hour != c.hour_on_1_june_2020) {
      GTEST_SKIP() << "the C runtime has no rules for " << c.tz;
    }
    EXPECT_EQ(dashboard_or_fail().today, c.today);
  }
}

// The month turns between two databases' reads: every database is still read with
// the clock the snapshot started with, so the figures are one month's.
TEST(DashboardFigures, OneClockForEveryDatabaseOfASnapshot) {
  const std::chrono::sys_seconds before = utc(2026, 11, 30, 23, 59);
  const ClockAt at(before, "UTC0");
  Sandbox sandbox;
  sandbox.create_database("expenses", std::string(kEmptyBusiness) +
                                          "CREATE TABLE expenses (amount, expense_date);"
                                          "INSERT INTO expenses VALUES (10, '2026-11-30'),"
                                          " (1, '2026-12-01');");
  sandbox.create_database("invoice", std::string(kEmptyBusiness) +
                                         "CREATE TABLE invoices (total, status, paid_date, "
                                         "due_date);"
                                         "INSERT INTO invoices VALUES (20, 'paid', '2026-11-30', "
                                         "''), (2, 'paid', '2026-12-01', ''),"
                                         " (5, 'sent', NULL, '2026-11-30');");
  const std::string still = describe_snapshot();
  const Dashboard unmoved = dashboard_or_fail();

  // A minute later for each database opened after the first.
  ReadOptions options;
  int opened = 0;
  options.before_database = [&opened, before](std::string_view) {
    constexpr std::int64_t kUnixEpochJulianMs = 210866760000000;
    const auto now = before + std::chrono::minutes(2 * opened++);
    g_now_ms = kUnixEpochJulianMs + now.time_since_epoch().count() * 1000;
  };
  const Dashboard moved = dashboard_or_fail(options);
  EXPECT_GT(opened, 2);
  EXPECT_EQ(describe(moved), still);
  EXPECT_EQ(moved.summary.real("paid_month"), 20.0);
  EXPECT_EQ(moved.summary.real("expenses_month"), 10.0);
  EXPECT_EQ(moved.summary.real("profit_month"), 10.0);
  EXPECT_EQ(moved.summary.integer("overdue_count"), 0);
  EXPECT_EQ(moved.months.back().month, "2026-11");
  EXPECT_EQ(moved.today, "2026-11-30");
  EXPECT_EQ(moved.due_soon_count, unmoved.due_soon_count);
  // The clock did move: a snapshot started now reads December.
  const Dashboard after = dashboard_or_fail();
  EXPECT_EQ(after.summary.real("paid_month"), 2.0);
}

// Each tool's own currency, for the tools whose business table gave one, in registry
// order; the Summary's single currency is what it always was.
TEST(DashboardFigures, EachToolsCurrency) {
  Sandbox sandbox;
  const auto business = [](const std::string& name, const std::string& currency) {
    return "CREATE TABLE business (id INTEGER PRIMARY KEY, name, currency);"
           "INSERT INTO business VALUES (1, " +
           name + ", " + currency + ");";
  };
  sandbox.create_database("invoice", business("'Inv'", "'EUR'"));
  sandbox.create_database("expenses", business("'Exp'", "'GBP'"));
  sandbox.create_database("quotes", business("'Quo'", "''"));     // no currency of its own
  sandbox.create_database("inventory", business("'Inv'", "42"));  // not a text
  sandbox.create_database("crm", business("'Crm'", "'NOK'"));     // never asked
  const Dashboard dashboard = dashboard_or_fail();
  const std::vector<std::pair<std::string, std::string>> expected = {{"expenses", "GBP"},
                                                                     {"invoice", "EUR"}};
  EXPECT_EQ(dashboard.currencies, expected);
  EXPECT_EQ(dashboard.summary.currency, "EUR");
  EXPECT_EQ(dashboard.summary.business_name, "Inv");
}

TEST(DashboardFigures, MonthNamesFollowTheLocalClock) {
  struct Case {
    std::chrono::sys_seconds now;
    std::string tz;
    std::vector<std::string> months;
  };
  const std::vector<Case> cases = {
      {utc(2026, 1, 1, 0, 30),
       "UTC0",
       {"2025-08", "2025-09", "2025-10", "2025-11", "2025-12", "2026-01"}},
      {utc(2026, 1, 1, 0, 30),
       "EEE5",  // still 31 December locally
       {"2025-07", "2025-08", "2025-09", "2025-10", "2025-11", "2025-12"}},
      {utc(2026, 7, 31, 23, 0),
       "FFF-2",  // already 1 August locally
       {"2026-03", "2026-04", "2026-05", "2026-06", "2026-07", "2026-08"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const ClockAt at(c.now, c.tz);
    for (const bool with_databases : {false, true}) {
      Sandbox sandbox;
      if (with_databases) RandomSuite(5).write(sandbox);
      const Dashboard dashboard = dashboard_or_fail();
      std::vector<std::string> names;
      for (const Month& month : dashboard.months) names.push_back(month.month);
      EXPECT_EQ(names, c.months);
    }
  }
}

// A tool's own index over its status and date columns lets SQLite read a statement's
// rows in the index's order, while the snapshot's one scan reads the table's: the same
// rows added in another order may round differently. The snapshot still agrees with
// itself (get_summary is its summary, byte for byte) and every figure has the cents of
// its statement.
TEST(DashboardFigures, WithAToolsIndexEachFigureIsWithinRoundingOfItsStatement) {
  const ClockAt at(utc(2026, 12, 15, 12, 0), "UTC0");
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Sandbox sandbox;
    RandomSuite(seed, /*cents=*/true, /*indexed=*/true).write(sandbox);
    expect_matches_single_statements(sandbox, Match::cents);
    const Result<Summary> summary = get_summary();
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(to_json(summary.value()), to_json(dashboard_or_fail().summary));
  }
  // 0.1, 0.2 and 0.3 added in the index's order (by due date) give 0.6, in the
  // table's 0.6000000000000001, where SQLite's SUM adds them one after another (SQLite
  // from 3.43 on compensates its rounding and gives 0.6 either way).
  Sandbox sandbox;
  RandomSuite(3).write(sandbox);
  sandbox.create_database("invoice", std::string(kEmptyBusiness) +
                                         "CREATE TABLE invoices (total REAL, status TEXT, "
                                         "paid_date TEXT, due_date TEXT);"
                                         "CREATE INDEX by_due ON invoices (status, due_date);"
                                         "INSERT INTO invoices VALUES (0.1, 'sent', NULL, "
                                         "'2027-03-01'), (0.2, 'sent', NULL, '2027-02-01'),"
                                         " (0.3, 'sent', NULL, '2027-01-01');");
  expect_matches_single_statements(sandbox, Match::cents);
  const Result<Summary> summary = get_summary();
  ASSERT_TRUE(summary.ok());
  const Dashboard dashboard = dashboard_or_fail();
  EXPECT_EQ(to_json(summary.value()), to_json(dashboard.summary));
  const std::string outstanding = base::json_number(dashboard.summary.real("outstanding"));
  EXPECT_TRUE(outstanding == "0.6000000000000001" || outstanding == "0.6") << outstanding;
  // The statement alone does read its rows through the index, so the orders differ.
  Opened db;
  ASSERT_EQ(sqlite3_open_v2(sandbox.database_path("invoice").c_str(), &db.connection,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* plan = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.connection,
                               "EXPLAIN QUERY PLAN SELECT COALESCE(SUM(total),0) FROM invoices "
                               "WHERE status='sent'",
                               -1, &plan, nullptr),
            SQLITE_OK);
  std::string steps;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
  }
  sqlite3_finalize(plan);
  EXPECT_NE(steps.find("by_due"), std::string::npos) << steps;
}

// Hand-made databases that break one figure or another, each compared with the
// statements alone, with the reason the tool is given.
TEST(DashboardFigures, EqualTheirStatementsOnHostileAndDamagedDatabases) {
  const ClockAt at(utc(2026, 12, 15, 12, 0), "UTC0");
  const std::string today = "'2026-12-15'";
  const std::string overdue = "'2026-12-01'";
  const std::string soon = "'2026-12-18'";
  struct Case {
    const char* what;
    std::string tool;
    std::string sql;  // the whole database; empty to write `bytes` instead
    std::string reason;
    std::string bytes = {};
    std::string before = {};  // run before anything else is written to the file
  };
  const std::vector<Case> cases = {
      {"texts that aren't numbers in two sums", "invoice",
       "CREATE TABLE invoices (total, status, paid_date, due_date);"
       "INSERT INTO invoices VALUES (40, 'paid', " +
           today + ", ''), ('1,234.50', 'sent', NULL, " + overdue + "), ('abc', 'sent', NULL, " +
           soon + "), (12, 'sent', NULL, " + overdue + ");",
       "2 amounts in its invoices table aren't numbers"},
      {"a blob in this month's expenses", "expenses",
       "CREATE TABLE expenses (amount, expense_date);"
       "INSERT INTO expenses VALUES (5, " +
           today + "), (X'3132', " + today + ");",
       "1 amount in its expenses table isn't a number"},
      {"a text that reads as a number is a number", "expenses",
       "CREATE TABLE expenses (amount, expense_date);"
       "INSERT INTO expenses VALUES ('12.5', " +
           today + "), (' 7 ', " + today + ");",
       ""},
      {"+Inf and -Inf in one sum", "invoice",
       "CREATE TABLE invoices (total REAL, status TEXT, paid_date TEXT, due_date TEXT);"
       "INSERT INTO invoices VALUES (9e999, 'sent', NULL, ''), (-9e999, 'sent', NULL, ''),"
       " (3, 'sent', NULL, " +
           soon + ");",
       "the amounts in its invoices table are too large to add up"},
      {"a sum that reaches infinity", "expenses",
       "CREATE TABLE expenses (amount REAL, expense_date TEXT);"
       "INSERT INTO expenses VALUES (1.5e308, " +
           today + "), (1.5e308, " + today + ");",
       "the amounts in its expenses table are too large to add up"},
      {"a stock value whose products cancel to nothing", "inventory",
       "CREATE TABLE inventory (quantity, low_stock, unit_cost);"
       "INSERT INTO inventory VALUES (1e200, 0, 1e200), (-1e200, 0, 1e200), (0, 5, 1);",
       "the quantities or costs in its inventory table are too large to add up"},
      {"products of every kind of number", "inventory",
       "CREATE TABLE inventory (quantity, low_stock, unit_cost);"
       "INSERT INTO inventory VALUES (4611686018427387904, 0, 4), (3, 5, 2.5), (NULL, 1, 2),"
       " (9e999, 0, 0), (-7, 2, 3), (0.1, 1, 0.2), (2, 2, NULL);",
       ""},
      {"an integer overflow in the overdue total alone", "invoice",
       "CREATE TABLE invoices (total INTEGER, status TEXT, paid_date TEXT, due_date TEXT);"
       "INSERT INTO invoices VALUES (9223372036854775807, 'sent', NULL, " +
           overdue +
           "),"
           " (1, 'sent', NULL, " +
           overdue + "), (-5, 'sent', NULL, " + soon +
           "),"
           " (8, 'paid', " +
           today + ", '');",
       "one of its figures couldn't be calculated"},
      {"no due_date column", "invoice",
       "CREATE TABLE invoices (total REAL, status TEXT, paid_date TEXT);"
       "INSERT INTO invoices VALUES (40, 'paid', " +
           today + "), (25, 'sent', NULL);",
       "its invoices table has no due_date column"},
      {"no paid_date column", "invoice",
       "CREATE TABLE invoices (total REAL, status TEXT, due_date TEXT);"
       "INSERT INTO invoices VALUES (25, 'sent', " +
           overdue + ");",
       "its invoices table has no paid_date column"},
      {"no invoices table", "invoice", "CREATE TABLE other (x);", "it has no invoices table"},
      {"malformed due dates", "invoice",
       "CREATE TABLE invoices (total REAL, status TEXT, paid_date TEXT, due_date TEXT);"
       "INSERT INTO invoices VALUES (10, 'sent', NULL, '1/12/2026'), (20, 'sent', NULL, 'soon'),"
       " (30, 'sent', NULL, '2026-12'), (40, 'sent', NULL, 20261201);",
       ""},
      {"random bytes", "invoice", "", "the database file is damaged",
       "SQLite format 3" + std::string(5000, '\x7f')},
      // The oldest overdue date is the one MIN keeps by the column's collation: here
      // 'T' sorts before '_' only while case counts, and a tab before a space only
      // while trailing spaces count, and each order gives another age.
      {"due dates compared without case", "invoice",
       "CREATE TABLE invoices (total REAL, status TEXT, paid_date TEXT, due_date TEXT COLLATE "
       "NOCASE);"
       "INSERT INTO invoices VALUES (10, 'sent', NULL, '2026-11-01T09:00'),"
       " (20, 'sent', NULL, '2026-11-01_x'), (30, 'sent', NULL, " +
           soon + ");",
       ""},
      {"due dates compared without trailing spaces", "invoice",
       "CREATE TABLE invoices (total REAL, status TEXT, paid_date TEXT, due_date TEXT COLLATE "
       "RTRIM);"
       "INSERT INTO invoices VALUES (10, 'sent', NULL, '2026-11-01 '),"
       " (20, 'sent', NULL, '2026-11-01' || char(9) || '09:00');",
       ""},
      {"statuses compared without case", "invoice",
       "CREATE TABLE invoices (total REAL, status TEXT COLLATE NOCASE, paid_date TEXT, due_date "
       "TEXT);"
       "INSERT INTO invoices VALUES (10, 'SENT', NULL, " +
           overdue + "), (20, 'Paid', " + today + ", ''), (30, 'sent', NULL, " + soon + ");",
       ""},
      {"invoices as a view", "invoice",
       "CREATE TABLE stored (total REAL, status TEXT, paid_date TEXT, due_date TEXT);"
       "INSERT INTO stored VALUES (10, 'sent', NULL, '2026-11-01T09:00'),"
       " (20, 'sent', NULL, '2026-11-01_x'), (30, 'paid', " +
           today +
           ", '');"
           "CREATE VIEW invoices AS SELECT total, status, paid_date, due_date COLLATE NOCASE AS "
           "due_date FROM stored;",
       ""},
      {"a UTF-16 database",
       "invoice",
       "CREATE TABLE invoices (total REAL, status TEXT, paid_date TEXT, due_date TEXT);"
       "INSERT INTO invoices VALUES (10, 'sent', NULL, '2026-11-01'), (20, 'sent', NULL, "
       "'2026-10-0\u00e9'), (30, 'paid', " +
           today + ", '');",
       "",
       {},
       "PRAGMA encoding='UTF-16le';"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    RandomSuite(7).write(sandbox);
    if (c.sql.empty()) {
      testing::write_text_file(sandbox.database_path(c.tool), c.bytes);
    } else {
      sandbox.create_database(c.tool, c.before + kEmptyBusiness + c.sql);
    }
    expect_matches_single_statements(sandbox);
    const Dashboard dashboard = dashboard_or_fail();
    std::string reason;
    for (const Unread& unread : dashboard.unread) {
      if (unread.tool == c.tool) reason = unread.reason;
    }
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace tallowby::snapshot
