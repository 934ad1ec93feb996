// make_demo_business: writes a small bakery's half year of business into an empty data
// home, the way the Tallowby tools would have left it: each tool's SQLite database in
// "<data home>/<identifier>/<db file>" and, for the tools asked for, a stand-in program
// at "<data home>/<program folder>/<program>". The tools and their places come from the
// suite's own table; a tool this program has no rows for gets its table empty, so a
// tool added to the table is in the demo too, present with nothing in it yet.
//
// Every row is dated relative to one day (--today, the local date by default), so
// the dashboard shows this month's figures whatever the day: rows meant for "this
// month" are dated inside the current month and never after today, rows meant for
// "last month" fall before the first of the month, and older rows on days 1 to 28 of
// their month. The same day gives the same files.
//
// The program writes only below the folder it is given, and only into a folder that
// is empty or does not exist yet; it never overwrites anything.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "suite/registry.h"

namespace {

using tallowby::Failure;
using tallowby::Result;
namespace chrono = std::chrono;

constexpr std::string_view kBusinessName = "Maple & Finch Bakery";
constexpr std::string_view kCurrency = "USD";

using tallowby::suite::ToolInfo;

const ToolInfo* find_tool(std::string_view key) {
  return tallowby::suite::tool_info(key);
}

// The code comes in as an argument, so errno is read at the call, before the string work here
// could change it.
std::string system_error(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

// ---- Dates ---------------------------------------------------------------------

class Calendar {
 public:
  explicit Calendar(chrono::year_month_day today) : today_(today) {}

  // This month, on `day` of the month, or today when that day is still to come.
  std::string this_month(unsigned day) const {
    // Clamping keeps dates in order as well as out of the future. With today the 10th, day 3 stays
    // the 3rd while days 14 and 22 both become the 10th; on the 1st of a month, rows dated here
    // all fall on the 1st.
    const unsigned clamped = std::min(day, static_cast<unsigned>(today_.day()));
    return format(today_.year() / today_.month() / chrono::day{clamped});
  }

  // `days` days before the first of this month (1 to 28 stays in last month).
  std::string before_month(int days) const {
    // sys_days counts plain days, so the subtraction crosses month and year ends. From any day in
    // March 2025, 1 gives 2025-02-28 and 28 gives 2025-02-01; larger values reach into earlier
    // months, as the oldest of the invoices paid last month do.
    const chrono::sys_days first{today_.year() / today_.month() / chrono::day{1}};
    return format(chrono::year_month_day{first - chrono::days{days}});
  }

  // On `day` (1 to 28, so every month has it) of the month `months` months before this one.
  std::string months_back(int months, unsigned day) const {
    // Subtracting from a year_month borrows from the year when needed: March 2025 less 5 months is
    // October 2024.
    const chrono::year_month month =
        chrono::year_month{today_.year(), today_.month()} - chrono::months{months};
    // The day is attached without a check, so a 31 would be written out even for a month of 30
    // days. That is why callers must stay within 1 to 28.
    return format(month / chrono::day{day});
  }

  // Today moved by `days` (negative for the past).
  std::string from_today(int days) const { return format(shift(today_, days)); }

  // `date` (as this class writes it) moved by `days`.
  static std::string shift(std::string_view date, int days);

 private:
  // Zero padding gives the fixed YYYY-MM-DD shape, so dates with four-digit years sort as text in
  // calendar order, and parse_date can read them back by position.
  static std::string format(chrono::year_month_day date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
  }

  // Goes through a day count because year_month_day has no day arithmetic of its own. For example,
  // 2025-01-31 moved by 30 becomes 2025-03-02.
  static chrono::year_month_day shift(chrono::year_month_day date, int days) {
    return chrono::year_month_day{chrono::sys_days{date} + chrono::days{days}};
  }

  // Instance methods work from this one day and none reads the clock, so a run that passes
  // midnight still dates its rows alike.
  chrono::year_month_day today_;
};

std::optional<chrono::year_month_day> parse_date(std::string_view text) {
  // The length is tested first, which keeps the two index reads in range. A date without padding,
  // such as 2025-3-09, has nine characters and stops here.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only digits may stand outside the dashes, so the arithmetic below never meets a sign, a
    // blank or a letter.
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return std::nullopt;
  }
  // Reads digits from the left: in 2025-03-09, number(5, 2) goes 0, then 3. At most four digits
  // are read at a time, so int cannot overflow.
  auto number = [&](std::size_t from, std::size_t length) {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const chrono::year_month_day date{chrono::year{number(0, 4)},
                                    chrono::month{static_cast<unsigned>(number(5, 2))},
                                    chrono::day{static_cast<unsigned>(number(8, 2))}};
  // The shape alone lets through 2025-02-30 or month 13; ok() checks the day against its month,
  // leap years included.
  if (!date.ok() || date.year() < chrono::year{1900}) return std::nullopt;
  return date;
}

// `date` must be text that parse_date accepts, because the optional is dereferenced without a
// check. An empty string, which the invoices use for a missing date, must not come here.
std::string Calendar::shift(std::string_view date, int days) {
  return format(shift(*parse_date(date), days));
}

// Gives nothing when the clock value cannot be turned into local time; main then stops with an
// error instead of guessing a day.
std::optional<chrono::year_month_day> local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return std::nullopt;
  // tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon 2 means March 2025.
  return chrono::year{local.tm_year + 1900} /
         chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
         chrono::day{static_cast<unsigned>(local.tm_mday)};
}

// ---- SQLite ----------------------------------------------------------------------

struct ConnectionCloser {
  // This is the way out for a connection that never reached finish(). SQLite rolls back a
  // transaction that is still open when its connection closes, so a half-written table is not
  // committed.
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Finalizes on each way out of insert(). sqlite3_close refuses a connection that still has a live
// statement, so finish() depends on this.
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One value of a row to insert; every value is bound, never spliced into SQL.
struct Value {
  // `kind` says which one of the fields below counts; insert() reads that one and ignores the
  // others.
  enum class Kind { Text, Integer, Real } kind;
  std::string text;
  sqlite3_int64 integer = 0;
  double real = 0.0;
};
// A `const char*` passed here becomes a std::string, so it must not be null. Rows use an empty
// string where there is nothing to say.
Value text(std::string value) {
  return {Value::Kind::Text, std::move(value), 0, 0.0};
}
Value integer(sqlite3_int64 value) {
  return {Value::Kind::Integer, {}, value, 0.0};
}
Value real(double value) {
  return {Value::Kind::Real, {}, 0, value};
}

class Database {
 public:
  // SQLITE_OPEN_CREATE would also open an existing file. The database is new because
  // write_business has just made the folder around it, and make_folder fails on a folder that
  // already exists.
  static Result<Database> create(const std::string& path) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(
        path.c_str(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    // SQLite usually hands back a handle even when opening fails, and that handle must be closed
    // too, so ownership is taken before the code is looked at.
    Connection db{raw};
    if (code != SQLITE_OK) {
      // Without a handle, as when memory ran out, there is no connection to ask, and the text
      // comes from the bare code.
      return Failure{path + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(code))};
    }
    return Database{std::move(db), path};
  }

  Result<void> exec(const char* sql) {
    // No message pointer is passed, so there is none to free; failure() fetches the text from the
    // connection instead.
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
    return {};
  }

  // Inserts `rows` with the one statement `sql` (its ? placeholders take a row each).
  Result<void> insert(const char* sql, const std::vector<std::vector<Value>>& rows) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) return failure();
    Statement statement{raw};
    for (const auto& row : rows) {
      // A statement that has been stepped must be reset before it accepts new values. On the first
      // row this changes nothing.
      sqlite3_reset(statement.get());
      // A reset keeps the old bindings. Clearing them means that a row with too few values inserts
      // NULL, which a NOT NULL column refuses, and not a value left over from the row before.
      sqlite3_clear_bindings(statement.get());
      // SQLite numbers placeholders from 1. A row with more values than placeholders fails at the
      // bind, with a range error.
      int index = 1;
      for (const Value& value : row) {
        int code = SQLITE_OK;
        switch (value.kind) {
          case Value::Kind::Text:
            // The length is given in bytes, without the terminator, and SQLITE_TRANSIENT makes
            // SQLite take its own copy of the text.
            code = sqlite3_bind_text(statement.get(), index, value.text.c_str(),
                                     static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
            break;
          case Value::Kind::Integer:
            code = sqlite3_bind_int64(statement.get(), index, value.integer);
            break;
          case Value::Kind::Real:
            code = sqlite3_bind_double(statement.get(), index, value.real);
            break;
        }
        if (code != SQLITE_OK) return failure();
        ++index;
      }
      // An INSERT yields no rows, so SQLITE_DONE is the only good result. Constraint errors, such
      // as a repeated invoice number, show up here, and failure() reads the message before the
      // statement is finalized.
      if (sqlite3_step(statement.get()) != SQLITE_DONE) return failure();
    }
    return {};
  }

  // The business row that four of the tools keep beside their own tables.
  Result<void> add_business() {
    // Needs a connection on which no business table exists yet. Each caller returns at once if
    // this fails, so its transaction is never committed without the row.
    if (auto made =
            exec("CREATE TABLE business (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '',"
                 " currency TEXT NOT NULL DEFAULT 'USD', email TEXT NOT NULL DEFAULT '',"
                 " phone TEXT NOT NULL DEFAULT '', address TEXT NOT NULL DEFAULT '')");
        !made) {
      return made;
    }
    return insert(
        "INSERT INTO business (id, name, currency, email, phone, address)"
        " VALUES (1, ?, ?, ?, ?, ?)",
        {{text(std::string{kBusinessName}), text(std::string{kCurrency}),
          text("hello@maplefinch.example"), text("+1 555 0142"), text("14 Mill Lane, Fairhaven")}});
  }

  // Commits and closes; a write that SQLite only reports on close still fails here.
  Result<void> finish() {
    // Relies on the BEGIN that write_business issued; without an open transaction COMMIT is an
    // error.
    if (auto committed = exec("COMMIT"); !committed) return committed;
    // Closes by hand because ConnectionCloser drops the result. On failure db_ still owns the
    // connection, so the message can be read and the deleter closes it later.
    if (sqlite3_close(db_.get()) != SQLITE_OK) return failure();
    // The handle is gone by now, so ownership is dropped without another close. The Database must
    // not be used after this.
    db_.release();
    return {};
  }

 private:
  Database(Connection db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}
  // The text belongs to the most recent SQLite call on this connection, so this has to run before
  // any other call on it.
  Failure failure() const { return Failure{path_ + ": " + sqlite3_errmsg(db_.get())}; }

  Connection db_;
  // Kept only to open each error message with the file it concerns.
  std::string path_;
};

// ---- The tools' data ----------------------------------------------------------

Result<void> write_expenses(Database& db, const Calendar& days) {
  if (auto made = db.exec(
          "CREATE TABLE expenses (id INTEGER PRIMARY KEY, expense_date TEXT NOT NULL,"
          " category TEXT NOT NULL, description TEXT NOT NULL, vendor TEXT NOT NULL DEFAULT '',"
          " amount REAL NOT NULL);");
      !made) {
    return made;
  }
  if (auto made = db.add_business(); !made) return made;
  // Computed dates need a std::string to own them; the other texts are literals and can stay
  // pointers.
  struct Row {
    std::string date;
    const char* category;
    const char* description;
    const char* vendor;
    double amount;
  };
  // With today 2025-03-10, months_back(5, 1) is 2024-10-01, before_month(28) is 2025-02-01, and
  // the last five rows of this month all land on the 10th.
  const Row rows[] = {
      // two to five months back: the history the six-month chart draws
      {days.months_back(5, 1), "Rent", "Shop rent", "Fairhaven Properties", 1850.00},
      {days.months_back(5, 10), "Ingredients", "Flour and sugar, wholesale", "Millstone Supply",
       402.30},
      {days.months_back(5, 15), "Utilities", "Electricity", "Coastal Power", 209.80},
      {days.months_back(4, 1), "Rent", "Shop rent", "Fairhaven Properties", 1850.00},
      {days.months_back(4, 10), "Ingredients", "Flour and butter, wholesale", "Millstone Supply",
       388.90},
      {days.months_back(4, 15), "Utilities", "Electricity", "Coastal Power", 214.60},
      {days.months_back(3, 1), "Rent", "Shop rent", "Fairhaven Properties", 1850.00},
      {days.months_back(3, 10), "Ingredients", "Flour and sugar, wholesale", "Millstone Supply",
       421.75},
      {days.months_back(3, 15), "Utilities", "Electricity", "Coastal Power", 232.10},
      {days.months_back(2, 1), "Rent", "Shop rent", "Fairhaven Properties", 1850.00},
      {days.months_back(2, 10), "Ingredients", "Eggs, cream and fruit", "Greenacre Farm", 455.20},
      {days.months_back(2, 15), "Utilities", "Electricity", "Coastal Power", 240.35},
      // last month: not part of this month's spending
      {days.before_month(28), "Rent", "Shop rent", "Fairhaven Properties", 1850.00},
      {days.before_month(20), "Ingredients", "Flour and sugar, wholesale", "Millstone Supply",
       366.10},
      {days.before_month(12), "Utilities", "Electricity", "Coastal Power", 221.40},
      {days.before_month(6), "Insurance", "Public liability cover", "Harbor Mutual", 140.00},
      {days.before_month(2), "Packaging", "Bread bags", "PackRight", 73.45},
      // this month
      {days.this_month(1), "Rent", "Shop rent", "Fairhaven Properties", 1850.00},
      {days.this_month(3), "Ingredients", "Flour and butter, wholesale", "Millstone Supply",
       412.60},
      {days.this_month(5), "Packaging", "Cake boxes and ribbon", "PackRight", 96.40},
      {days.this_month(7), "Utilities", "Electricity", "Coastal Power", 238.15},
      {days.this_month(9), "Marketing", "Social media promotion", "", 64.99},
      {days.this_month(12), "Ingredients", "Eggs, cream and fruit", "Greenacre Farm", 187.30},
      {days.this_month(14), "Fuel", "Delivery van fuel", "Harbor Gas", 45.00},
      {days.this_month(18), "Equipment", "Piping tips and mixer paddle", "Baker's Bench", 129.00},
      {days.this_month(22), "Ingredients", "Chocolate and nuts", "Millstone Supply", 301.75},
      {days.this_month(26), "Fuel", "Delivery van fuel", "Harbor Gas", 58.20},
  };
  std::vector<std::vector<Value>> values;
  for (const Row& row : rows) {
    // The values must follow the column list of the INSERT below, since they are bound by position
    // alone. Two texts swapped here would be stored without an error.
    values.push_back({text(row.date), text(row.category), text(row.description), text(row.vendor),
                      real(row.amount)});
  }
  return db.insert(
      "INSERT INTO expenses (expense_date, category, description, vendor,"
      " amount) VALUES (?, ?, ?, ?, ?)",
      values);
}

Result<void> write_invoices(Database& db, const Calendar& days) {
  // number is UNIQUE, so a repeated one in the rows below makes insert() fail and ends the run.
  if (auto made = db.exec(
          "CREATE TABLE invoices (id INTEGER PRIMARY KEY, number TEXT NOT NULL UNIQUE,"
          " customer TEXT NOT NULL, issue_date TEXT NOT NULL, due_date TEXT NOT NULL DEFAULT '',"
          " paid_date TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'draft',"
          " total REAL NOT NULL DEFAULT 0);");
      !made) {
    return made;
  }
  if (auto made = db.add_business(); !made) return made;
  struct Row {
    const char* number;
    const char* customer;
    std::string issued;
    std::string due;
    std::string paid;
    const char* status;
    double total;
  };
  // Status and dates go together: paid rows carry a paid date, sent rows leave it empty, and the
  // draft has no due date either. Paid dates never come before issue dates, because clamping a
  // pair of days in this month keeps their order: on the 1st, INV-1046 is issued and paid that
  // same day.
  const Row rows[] = {
      // paid two to five months back: the history the six-month chart draws
      {"INV-1021", "Riverside Hotel", days.months_back(6, 20), days.months_back(5, 19),
       days.months_back(5, 12), "paid", 1180.00},
      {"INV-1022", "Corner Cafe Co-op", days.months_back(5, 2), days.months_back(5, 28),
       days.months_back(5, 24), "paid", 1045.00},
      {"INV-1024", "Riverside Hotel", days.months_back(5, 20), days.months_back(4, 19),
       days.months_back(4, 9), "paid", 1320.00},
      {"INV-1025", "Corner Cafe Co-op", days.months_back(4, 2), days.months_back(4, 28),
       days.months_back(4, 21), "paid", 980.00},
      {"INV-1026", "Green Street Deli", days.months_back(4, 5), days.months_back(4, 28),
       days.months_back(4, 26), "paid", 415.00},
      {"INV-1028", "Riverside Hotel", days.months_back(4, 20), days.months_back(3, 19),
       days.months_back(3, 11), "paid", 1460.00},
      {"INV-1029", "Parkview Offices", days.months_back(3, 3), days.months_back(3, 28),
       days.months_back(3, 25), "paid", 1125.00},
      {"INV-1031", "Riverside Hotel", days.months_back(3, 20), days.months_back(2, 19),
       days.months_back(2, 8), "paid", 1390.00},
      {"INV-1032", "Corner Cafe Co-op", days.months_back(2, 2), days.months_back(2, 28),
       days.months_back(2, 22), "paid", 1210.00},
      {"INV-1033", "Lakeside Rowing Club", days.months_back(2, 6), days.months_back(2, 28),
       days.months_back(2, 27), "paid", 460.00},
      // paid last month
      {"INV-1037", "Green Street Deli", days.before_month(45), days.before_month(15),
       days.before_month(15), "paid", 1380.00},
      {"INV-1036", "Riverside Hotel", days.before_month(40), days.before_month(10),
       days.before_month(9), "paid", 1120.00},
      {"INV-1038", "Corner Cafe Co-op", days.before_month(30), days.before_month(3),
       days.before_month(3), "paid", 525.00},
      // sent and past their due date
      {"INV-1039", "Riverside Hotel", days.from_today(-42), days.from_today(-12), "", "sent",
       860.00},
      {"INV-1042", "Parkview Offices", days.from_today(-33), days.from_today(-3), "", "sent",
       312.40},
      // paid this month
      {"INV-1040", "Corner Cafe Co-op", days.before_month(14), days.this_month(14),
       days.this_month(2), "paid", 640.00},
      {"INV-1043", "Riverside Hotel", days.before_month(8), days.this_month(22), days.this_month(6),
       "paid", 1280.00},
      {"INV-1044", "Hollis & Grant wedding", days.before_month(5), days.this_month(25),
       days.this_month(10), "paid", 950.00},
      {"INV-1046", "Green Street Deli", days.this_month(2), days.this_month(28),
       days.this_month(15), "paid", 415.50},
      {"INV-1047", "St Mary's School fair", days.this_month(4), days.this_month(28),
       days.this_month(20), "paid", 380.00},
      // sent, not yet due (one due today, which is not overdue)
      {"INV-1048", "Corner Cafe Co-op", days.from_today(-16), days.from_today(14), "", "sent",
       575.00},
      {"INV-1049", "Oakwood Gym", days.from_today(-30), days.from_today(0), "", "sent", 228.00},
      {"INV-1050", "Hollis & Grant wedding", days.from_today(-9), days.from_today(21), "", "sent",
       1500.00},
      // still being written
      {"INV-1051", "Oakwood Gym", days.from_today(0), "", "", "draft", 340.00},
  };
  std::vector<std::vector<Value>> values;
  for (const Row& row : rows) {
    // A missing date is stored as an empty text, not as NULL, which these columns would refuse.
    values.push_back({text(row.number), text(row.customer), text(row.issued), text(row.due),
                      text(row.paid), text(row.status), real(row.total)});
  }
  return db.insert(
      "INSERT INTO invoices (number, customer, issue_date, due_date,"
      " paid_date, status, total) VALUES (?, ?, ?, ?, ?, ?, ?)",
      values);
}

Result<void> write_quotes(Database& db, const Calendar& days) {
  if (auto made =
          db.exec("CREATE TABLE quotes (id INTEGER PRIMARY KEY, number TEXT NOT NULL UNIQUE,"
                  " customer TEXT NOT NULL, title TEXT NOT NULL, issue_date TEXT NOT NULL,"
                  " valid_until TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'draft',"
                  " total REAL NOT NULL DEFAULT 0);");
      !made) {
    return made;
  }
  if (auto made = db.add_business(); !made) return made;
  // Has no field for the end of validity, because that date is worked out from `issued` when the
  // values are built.
  struct Row {
    const char* number;
    const char* customer;
    const char* title;
    std::string issued;
    const char* status;
    double total;
  };
  // The sent quotes were issued 8, 4 and 1 days ago, so with 30 days of validity they still have
  // 22, 26 and 29 days to run, whatever the day.
  const Row rows[] = {
      {"Q-219", "Hollis & Grant wedding", "Three-tier wedding cake", days.before_month(20),
       "accepted", 1450.00},
      {"Q-220", "Parkview Offices", "Monthly pastry platters", days.before_month(10), "declined",
       890.00},
      {"Q-221", "Lakeside Rowing Club", "Regatta tea, 120 guests", days.from_today(-8), "sent",
       1240.00},
      {"Q-224", "Northgate Bank", "Corporate breakfast boxes", days.from_today(-4), "sent", 680.00},
      {"Q-226", "Priya Raman", "Birthday cake and cupcakes", days.from_today(-1), "sent", 210.00},
      {"Q-227", "Oakwood Gym", "Protein bar trial batch", days.from_today(0), "draft", 150.00},
  };
  std::vector<std::vector<Value>> values;
  for (const Row& row : rows) {
    // Each quote is valid for 30 days from its issue date: one issued on 2025-03-02 gets
    // 2025-04-01.
    values.push_back({text(row.number), text(row.customer), text(row.title), text(row.issued),
                      text(Calendar::shift(row.issued, 30)), text(row.status), real(row.total)});
  }
  return db.insert(
      "INSERT INTO quotes (number, customer, title, issue_date,"
      " valid_until, status, total) VALUES (?, ?, ?, ?, ?, ?, ?)",
      values);
}

// Stock carries no dates, but the Calendar parameter stays so that the function fits the Writer
// type in write_tool.
Result<void> write_inventory(Database& db, const Calendar&) {
  if (auto made =
          db.exec("CREATE TABLE inventory (id INTEGER PRIMARY KEY, sku TEXT NOT NULL UNIQUE,"
                  " name TEXT NOT NULL, unit TEXT NOT NULL DEFAULT 'each',"
                  " quantity INTEGER NOT NULL DEFAULT 0, low_stock INTEGER NOT NULL DEFAULT 0,"
                  " unit_cost REAL NOT NULL DEFAULT 0);");
      !made) {
    return made;
  }
  if (auto made = db.add_business(); !made) return made;
  struct Row {
    const char* sku;
    const char* name;
    const char* unit;
    sqlite3_int64 quantity;
    sqlite3_int64 low_stock;
    double unit_cost;
  };
  // The marks beside the rows treat a quantity equal to its limit as low: chocolate has 2 against
  // 2, while sugar with 8 against 3 is unmarked. A limit of 0 belongs to the stand that is not
  // reordered.
  const Row rows[] = {
      {"FLR-25", "Bread flour", "25 kg sack", 14, 6, 18.50},
      {"BTR-10", "Unsalted butter", "10 kg block", 3, 4, 62.00},  // low
      {"SUG-25", "Caster sugar", "25 kg sack", 8, 3, 21.40},
      {"EGG-30", "Free-range eggs", "tray of 30", 0, 5, 7.80},  // out
      {"CHO-05", "Dark chocolate", "5 kg bag", 2, 2, 54.00},    // low
      {"BOX-50", "Cake boxes", "pack of 50", 12, 4, 16.75},
      {"VAN-01", "Vanilla extract", "1 L bottle", 0, 1, 38.00},  // out
      {"STD-01", "Glass display stand", "each", 2, 0, 85.00},    // never reordered
      {"RIB-01", "Satin ribbon", "roll", 30, 10, 2.40},
  };
  std::vector<std::vector<Value>> values;
  for (const Row& row : rows) {
    values.push_back({text(row.sku), text(row.name), text(row.unit), integer(row.quantity),
                      integer(row.low_stock), real(row.unit_cost)});
  }
  return db.insert(
      "INSERT INTO inventory (sku, name, unit, quantity, low_stock,"
      " unit_cost) VALUES (?, ?, ?, ?, ?, ?)",
      values);
}

Result<void> write_customers(Database& db, const Calendar& days) {
  // Makes no business table, unlike the other four writers.
  if (auto made = db.exec("CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                          " company TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '',"
                          " phone TEXT NOT NULL DEFAULT '', next_action TEXT NOT NULL DEFAULT '',"
                          " next_step TEXT NOT NULL DEFAULT '');");
      !made) {
    return made;
  }
  struct Row {
    const char* name;
    const char* company;
    const char* email;
    std::string next_action;
    const char* next_step;
  };
  // Covers the cases a follow-up date can have: two due today, one four days late, two still
  // ahead, and three customers with neither a date nor a step.
  const Row rows[] = {
      {"Dana Whitfield", "Corner Cafe Co-op", "dana@cornercafe.example", days.from_today(0),
       "Confirm next week's standing order"},
      {"Marcus Bell", "Riverside Hotel", "accounts@riverside.example", days.from_today(0),
       "Chase the overdue invoice"},
      {"Helen Park", "Parkview Offices", "helen@parkview.example", days.from_today(-4),
       "Ask about the declined platter quote"},
      {"Tom Hollis", "Hollis & Grant wedding", "tom.hollis@mail.example", days.from_today(3),
       "Cake tasting"},
      {"Priya Raman", "", "priya.r@mail.example", days.from_today(10),
       "Follow up on the birthday quote"},
      {"Sam Ortega", "Oakwood Gym", "sam@oakwoodgym.example", "", ""},
      {"Ruth Greene", "Green Street Deli", "ruth@greenstreet.example", "", ""},
      {"Ali Karim", "Lakeside Rowing Club", "events@lakeside.example", "", ""},
  };
  std::vector<std::vector<Value>> values;
  for (const Row& row : rows) {
    values.push_back({text(row.name), text(row.company), text(row.email), text(row.next_action),
                      text(row.next_step)});
  }
  // phone is left out of the list, so each customer gets its default, an empty text.
  return db.insert(
      "INSERT INTO customers (name, company, email, next_action,"
      " next_step) VALUES (?, ?, ?, ?, ?)",
      values);
}

// ---- Files -----------------------------------------------------------------------------

class FileDescriptor {
 public:
  // Takes the result of open() as it is, even a negative one; the caller tests get() before using
  // it.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // A copy would close the same number twice, and by then the number might belong to another open
  // file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does nothing and closing is up to the caller.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<void> make_folder(const std::string& path) {
  // mkdir makes only the last part of the path and fails if anything is already there. For the
  // folders in the target this means that no two tools may share a name, nor may a data folder and
  // a program folder.
  if (::mkdir(path.c_str(), 0700) != 0) return Failure{system_error(path, errno)};
  return {};
}

// Creates `path` (which must not exist yet) holding `content`.
Result<void> write_new_file(const std::string& path, std::string_view content, mode_t mode) {
  // With O_EXCL the open fails if the name is taken, even by a symbolic link. The process's umask
  // may still remove bits from `mode`.
  FileDescriptor file{
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
  if (file.get() < 0) return Failure{system_error(path, errno)};
  while (!content.empty()) {
    // write() may take fewer bytes than it was offered, so the loop goes on with the rest: if 300
    // of 500 bytes are taken, the next round offers 200.
    const ssize_t written = ::write(file.get(), content.data(), content.size());
    if (written < 0) {
      // A signal that arrived before anything was written is no failure, and the same bytes are
      // offered again.
      if (errno == EINTR) continue;
      return Failure{system_error(path, errno)};
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some file systems report a failed write only at close, so the result counts. Releasing first
  // keeps the destructor from closing the number again, even when this close fails.
  if (::close(file.release()) != 0) return Failure{system_error(path, errno)};
  return {};
}

// A stand-in for a tool: says that it started, and shows a small window when there is
// a display to show it on.
std::string stand_in_program(const ToolInfo& tool) {
  // The name goes between single quotes in the script, so it must not contain one itself.
  const std::string name{tool.program_folder};
  return "#!/bin/sh\n"
         "# Stand-in for " +
         name +
         " in the demo business: the real tool would open here.\n"
         "echo '" +
         name +
         " (demo stand-in) started'\n"
         "if [ -n \"${DISPLAY:-}\" ] && command -v xmessage >/dev/null 2>&1; then\n"
         "  exec xmessage -center -title '" +
         name + "' '" + name +
         " - demo stand-in. The real tool would open here.' 2>/dev/null\n"
         "fi\n";
}

Result<void> prepare_target(const std::string& folder) {
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder counts as something other than a
  // folder and is refused below.
  const auto status = std::filesystem::symlink_status(folder, error);
  // A path that does not exist may also be reported as an error, but here it is a normal case and
  // must reach the check below.
  if (error && error != std::errc::no_such_file_or_directory) {
    return Failure{folder + ": " + error.message()};
  }
  // Only the last part of the path is made; its parent has to exist already.
  if (!std::filesystem::exists(status)) return make_folder(folder);
  if (!std::filesystem::is_directory(status)) {
    return Failure{folder + ": not a folder (give an empty or new folder)"};
  }
  std::filesystem::directory_iterator entries{folder, error};
  if (error) return Failure{folder + ": " + error.message()};
  // A default-made iterator marks the end, so any difference means at least one entry, hidden
  // files included.
  if (entries != std::filesystem::directory_iterator{}) {
    return Failure{folder + ": already holds files; give an empty or new folder"};
  }
  return {};
}

// A tool that keeps a business table also names the business; a tool this program has
// no rows for gets its table with the columns its figures read, and no rows.
Result<void> write_empty(Database& db, const ToolInfo& tool) {
  // Names cannot be bound as values, so the table and column names go straight into the SQL; they
  // come from the suite's own table and not from the command line. For a table t with columns
  // "name total" the text becomes CREATE TABLE t (id INTEGER PRIMARY KEY, name, total), since
  // SQLite allows columns without a type.
  std::string sql = "CREATE TABLE " + std::string{tool.table} + " (id INTEGER PRIMARY KEY";
  std::string_view columns = tool.columns;
  while (!columns.empty()) {
    const auto blank = columns.find(' ');
    // A blank at position 0 means two blanks in a row or a leading one, and there is no name to
    // add. For the last column `blank` is npos, and substr then takes the whole rest.
    if (blank != 0) sql += ", " + std::string{columns.substr(0, blank)};
    // Must stop here: npos + 1 wraps to 0, which would remove nothing and repeat the last column
    // forever.
    if (blank == std::string_view::npos) break;
    columns.remove_prefix(blank + 1);
  }
  if (auto made = db.exec((sql + ")").c_str()); !made) return made;
  if (tool.name_order > 0) return db.add_business();
  return {};
}

Result<void> write_tool(Database& db, const ToolInfo& tool, const Calendar& days) {
  using Writer = Result<void> (*)(Database&, const Calendar&);
  struct Rows {
    std::string_view key;
    Writer write;
  };
  // The keys must match those in the suite's table. If a key there changes, nothing fails: the
  // tool falls through to write_empty and its table simply has no rows.
  constexpr Rows kRows[] = {{"expenses", write_expenses},
                            {"invoice", write_invoices},
                            {"quotes", write_quotes},
                            {"inventory", write_inventory},
                            {"crm", write_customers}};
  for (const Rows& rows : kRows) {
    if (rows.key == tool.key) return rows.write(db, days);
  }
  return write_empty(db, tool);
}

Result<void> write_business(const std::string& folder, const Calendar& days,
                            const std::vector<const ToolInfo*>& programs) {
  for (const ToolInfo& tool : tallowby::suite::tools()) {
    const std::string data_folder = folder + "/" + std::string{tool.identifier};
    if (auto made = make_folder(data_folder); !made) return made;
    auto db = Database::create(data_folder + "/" + std::string{tool.database});
    // The error is wrapped again because a Result<Database> is not a Result<void>.
    if (!db) return Failure{db.error()};
    // One transaction per database, committed and closed before the next one.
    if (auto begun = db.value().exec("BEGIN"); !begun) return begun;
    // On an early return the local `db` closes its connection, which rolls back this tool's
    // transaction; databases finished earlier stay.
    if (auto written = write_tool(db.value(), tool, days); !written) return written;
    if (auto finished = db.value().finish(); !finished) return finished;
  }
  for (const ToolInfo* tool : programs) {
    const std::string program_folder = folder + "/" + std::string{tool->program_folder};
    if (auto made = make_folder(program_folder); !made) return made;
    // 0755 gives the script its execute bits, without which it could not be started as a program.
    if (auto written = write_new_file(program_folder + "/" + std::string{tool->program},
                                      stand_in_program(*tool), 0755);
        !written) {
      return written;
    }
  }
  return {};
}

std::string usage() {
  std::string text =
      "usage: make_demo_business [--today YYYY-MM-DD] [--tools all|none|KEY,KEY...] FOLDER\n"
      "\n"
      "Writes a demo business (a small bakery with six months of data) into FOLDER, which\n"
      "must be empty or not exist yet; FOLDER then serves as XDG_DATA_HOME for the hub.\n"
      "  --today   the day the data is dated around (default: today, local time)\n"
      "  --tools   which tools get a stand-in program (default: all); every tool's\n"
      "            database is written either way\n"
      "Tool keys:";
  for (const ToolInfo& tool : tallowby::suite::tools()) {
    // The first tool is recognised by its address and gets a blank, the later ones a comma, so
    // keys a, b and c end up as "Tool keys: a, b, c."
    text += (&tool == tallowby::suite::tools().data() ? " " : ", ") + std::string{tool.key};
  }
  return text + ".\n";
}

int usage_error(const std::string& message) {
  // Exit status 2 means that the arguments were wrong; main uses 1 when the arguments were fine
  // but the work failed.
  std::fprintf(stderr, "make_demo_business: %s\n\n%s", message.c_str(), usage().c_str());
  return 2;
}

// An empty list is a valid answer, given for "none", while no value at all means that a key was
// not known. The pointers refer to entries of the suite's table and own nothing.
std::optional<std::vector<const ToolInfo*>> parse_tools(std::string_view list) {
  std::vector<const ToolInfo*> chosen;
  if (list == "none") return chosen;
  // "all" and "none" count only as the whole value; within a list, as in "crm,all", they are
  // looked up like any other key.
  if (list == "all") {
    for (const ToolInfo& tool : tallowby::suite::tools()) chosen.push_back(&tool);
    return chosen;
  }
  while (true) {
    const auto comma = list.find(',');
    // When no comma is left, `comma` is npos and substr takes the whole rest, so the last key
    // needs no case of its own.
    const ToolInfo* tool = find_tool(list.substr(0, comma));
    if (tool == nullptr) return std::nullopt;
    bool seen = false;
    for (const ToolInfo* earlier : chosen) seen = seen || earlier == tool;
    // A tool named twice is kept once: "crm,quotes,crm" gives two tools. A repeat would make
    // write_business fail when it makes the same program folder again.
    if (!seen) chosen.push_back(tool);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return chosen;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<chrono::year_month_day> today;
  std::optional<std::vector<const ToolInfo*>> programs;
  std::optional<std::string> folder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage().c_str(), stdout);
      // Arguments are handled from left to right, so help wins over whatever follows it, but a
      // mistake before it is reported first.
      return 0;
    }
    if (arg == "--today" || arg == "--tools") {
      if (i + 1 == argc) return usage_error(std::string{arg} + " needs a value");
      // Moves past the value, so a value that starts with a dash is not read as an option. If an
      // option is repeated, the last one counts.
      const std::string_view value = argv[++i];
      if (arg == "--today") {
        today = parse_date(value);
        if (!today) return usage_error("not a date in the form YYYY-MM-DD: " + std::string{value});
      } else {
        programs = parse_tools(value);
        if (!programs) return usage_error("not a list of tool keys: " + std::string{value});
      }
    } else if (arg.starts_with("-") && arg != "-") {
      return usage_error("unknown option " + std::string{arg});
    } else if (folder) {
      return usage_error("give exactly one folder");
    } else {
      folder = std::string{arg};
    }
  }
  // An empty argument, such as an unset variable in quotes, is treated like a missing one.
  if (!folder || folder->empty()) return usage_error("give the folder to write into");
  // The clock is read only when no day was given, and only this once.
  if (!today) today = local_today();
  if (!today) {
    std::fputs("make_demo_business: cannot read the local date\n", stderr);
    return 1;
  }
  // Tests for a missing option, not for an empty list, so "--tools none" is not turned into "all".
  if (!programs) programs = parse_tools("all");

  // Has to come first: write_business makes folders directly below this one and expects it to
  // exist and to be empty.
  if (auto ready = prepare_target(*folder); !ready) {
    std::fprintf(stderr, "make_demo_business: %s\n", ready.error().c_str());
    return 1;
  }
  if (auto written = write_business(*folder, Calendar{*today}, *programs); !written) {
    std::fprintf(stderr, "make_demo_business: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
