/*
 * Exercises the snapshot reader from outside, against tool databases that each test builds in a
 * Sandbox of its own. A test writes databases first, through create_tool_db, create_database or
 * raw bytes, and then asks for a Summary or a Dashboard. The read calls take no path, so the
 * Sandbox has to exist before them and outlive them. Checks cover the figures, the tools reported
 * as unread or absent, and the limits on time, memory and temporary space. Expected dates are
 * worked out from today's local date, so the rows are built at run time and not stored as fixed
 * text.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "snapshot/reader.h"
#include "suite/registry.h"
#include "support/fixture_db.h"
#include "support/reader_fixture.h"
#include "support/sandbox.h"

namespace tallowby::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::create_tool_db;
using testing::local_date;
using testing::Sandbox;
using namespace testing::reader;

// A readable invoice database is put in place first, so the error can only come from the missing
// data home and not from a lack of data. The whole call fails here, unlike a bad database, which
// costs just its own figures.
TEST(SnapshotReader, FailsWithTheDataFolderTextWhenThereIsNoDataHome) {
  Sandbox sandbox;
  create_tool_db(sandbox, "invoice", business_row("'Acme'", "'EUR'"));
  sandbox.clear_data_home();
  Result<Summary> result = get_summary();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "unknown path");
}

TEST(SnapshotReader, NothingInstalledAndNoDatabasesGivesTheStartingRecord) {
  Sandbox sandbox;
  // Comparing the JSON of the whole record catches a field that drifts from its default without
  // naming each one here.
  EXPECT_EQ(to_json(summary_or_fail()), to_json(Summary{}));
}

TEST(SnapshotReader, PresenceComesFromProgramsAloneNotFromDatabases) {
  Sandbox sandbox;
  sandbox.install_tool("expenses");
  // Quotes is installed as a folder where a program is expected, and has("quotes") below must
  // still be true.
  sandbox.install_folder_as_program("quotes");
  // The invoice program is missing but its database is read; the expenses program is
  // there without a database.
  create_tool_db(sandbox, "invoice", "INSERT INTO invoices (total, status) VALUES (75, 'sent');");

  const Summary s = summary_or_fail();
  EXPECT_TRUE(s.has("expenses"));
  EXPECT_FALSE(s.has("invoice"));
  EXPECT_TRUE(s.has("quotes"));
  EXPECT_FALSE(s.has("inventory"));
  EXPECT_FALSE(s.has("crm"));
  // Expenses and quotes make 2. The invoice database adds nothing to the count, although its 75
  // shows up in outstanding.
  EXPECT_EQ(s.installed_count, 2);
  EXPECT_EQ(s.real("outstanding"), 75.0);
  EXPECT_EQ(s.integer("unpaid_count"), 1);
  EXPECT_EQ(s.real("expenses_month"), 0.0);

  // The three programs still missing join the two already there, 2 + 3 = 5. The second read sees
  // them, so presence is looked up anew on each call.
  for (const char* key : {"invoice", "inventory", "crm"}) sandbox.install_tool(key);
  EXPECT_EQ(summary_or_fail().installed_count, 5);
}

// Each case gives the business row (as SQL values) of each tool database that exists;
// a tool without an entry has no database.
TEST(SnapshotReader, NamePass) {
  // One run of the name pass. Both expected values are given even when one is just the default,
  // because the name and the currency are settled by different rules.
  struct Case {
    const char* what;
    std::map<std::string, std::string> rows_by_tool;
    // Held as std::string so that it can contain a NUL. The last case passes the length 7 (3
    // letters, 2 bytes for the accented one, the NUL and the B), since building it from the bare
    // literal would stop at the NUL.
    std::string name;
    std::string currency;
  };
  // The pass ends at the first non-empty name, while the currency is the first one met that is
  // neither empty nor exactly USD. With invoice ('', usd), expenses ('', EUR) and quotes (Q Ltd,
  // GBP), usd is kept at the first step and the name comes at the third. A row counts whole or not
  // at all: a number, a blob or broken UTF-8 in one column discards the other too. 41C328 has a
  // lead byte with no continuation byte after it, and EDA080 encodes a surrogate, which UTF-8
  // forbids.
  const std::vector<Case> cases = {
      {"empty name goes on, first non-USD currency stays",
       {{"invoice", business_row("''", "'EUR'")}, {"expenses", business_row("'Acme'", "'GBP'")}},
       "Acme",
       "EUR"},
      {"a name stops the pass before expenses is asked",
       {{"invoice", business_row("'Invoice Co'", "'USD'")},
        {"expenses", business_row("'Expenses Co'", "'GBP'")}},
       "Invoice Co",
       "USD"},
      {"lower-case usd is not USD and is kept",
       {{"invoice", business_row("''", "'usd'")},
        {"expenses", business_row("''", "'EUR'")},
        {"quotes", business_row("'Q Ltd'", "'GBP'")}},
       "Q Ltd",
       "usd"},
      {"NULL currency reads as USD", {{"invoice", business_row("'Inv'", "NULL")}}, "Inv", "USD"},
      {"NULL name reads as empty and the pass goes on",
       {{"invoice", business_row("NULL", "'CHF'")}, {"expenses", business_row("'Exp'", "'GBP'")}},
       "Exp",
       "CHF"},
      {"empty currency is not taken",
       {{"invoice", business_row("''", "''")}, {"expenses", business_row("''", "'EUR'")}},
       "",
       "EUR"},
      {"a number as name gives nothing, not even the currency",
       {{"invoice", kUntypedBusiness + business_row("42", "'EUR'")},
        {"expenses", business_row("'Exp'", "'USD'")}},
       "Exp",
       "USD"},
      {"a blob as currency gives nothing",
       {{"invoice", business_row("'Inv'", "X'455552'")},
        {"expenses", business_row("'Exp'", "'GBP'")}},
       "Exp",
       "GBP"},
      {"invalid UTF-8 in the name gives nothing",
       {{"invoice", business_row("CAST(X'41C328' AS TEXT)", "'EUR'")},
        {"expenses", business_row("'Exp'", "'GBP'")}},
       "Exp",
       "GBP"},
      {"invalid UTF-8 in the currency gives nothing",
       {{"invoice", business_row("'Inv'", "CAST(X'EDA080' AS TEXT)")},
        {"expenses", business_row("'Exp'", "'GBP'")}},
       "Exp",
       "GBP"},
      {"no row with id 1 gives nothing",
       {{"invoice", "INSERT INTO business VALUES (2, 'Second', 'EUR');"},
        {"quotes", business_row("'Quotes Co'", "'NOK'")}},
       "Quotes Co",
       "NOK"},
      {"quotes comes before inventory",
       {{"quotes", business_row("'Q'", "'NOK'")}, {"inventory", business_row("'I'", "'DKK'")}},
       "Q",
       "NOK"},
      {"inventory is asked last",
       {{"inventory", business_row("'Stock & Co'", "'SEK'")}},
       "Stock & Co",
       "SEK"},
      {"the CRM database is never asked",
       {{"crm", "CREATE TABLE business (id INTEGER PRIMARY KEY, name TEXT, currency TEXT);" +
                    business_row("'CRM Co'", "'JPY'")}},
       "",
       "USD"},
      {"non-ASCII and an inner NUL are valid text",
       {{"invoice", business_row("CAST(X'436166C3A90042' AS TEXT)", "'EUR'")}},
       std::string("Caf\xc3\xa9\0B", 7),
       "EUR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each case keeps the databases of one case from answering the name pass of
    // the next.
    Sandbox sandbox;
    for (const auto& [key, rows] : c.rows_by_tool) create_tool_db(sandbox, key, rows);
    const Summary s = summary_or_fail();
    EXPECT_EQ(s.business_name, c.name);
    EXPECT_EQ(s.currency, c.currency);
  }
}

// One realistic suite, with rows on both sides of every date and stock boundary.
TEST(SnapshotReader, FiguresPass) {
  Sandbox sandbox;
  const std::string today = local_date();
  const std::string yesterday = local_date({"-1 day"});
  const std::string tomorrow = local_date({"+1 day"});
  const std::string month_start = local_date({"start of month"});
  // SQLite applies date modifiers from left to right, so this is the first of the month less one
  // day: the last day of the previous month, the nearest date that must fall outside.
  const std::string last_month = local_date({"start of month", "-1 day"});
  const std::string next_month = local_date({"start of month", "+1 month"});
  // The day-first form of today's date never matches the month test.
  const std::string day_first =
      today.substr(8, 2) + "/" + today.substr(5, 2) + "/" + today.substr(0, 4);

  // Counted are 10, 20.5 and 7, which gives 37.5. The 100, 1000 and 5000 rows are large so that
  // wrongly counting one would be obvious. The last row carries a time and day 31 even in shorter
  // months, and still counts, so the test looks at the year and month at the front of the text and
  // does not need a real date.
  create_tool_db(sandbox, "expenses",
                 "INSERT INTO expenses (amount, expense_date) VALUES"
                 " (10, '" +
                     today + "'), (20.5, '" + month_start +
                     "'),"
                     " (100, '" +
                     last_month + "'), (1000, '" + next_month +
                     "'),"
                     " (5000, '" +
                     day_first + "'), (7, '" + today.substr(0, 7) + "-31T23:59');");
  // Paid this month is the 500 alone: the 700 was paid last month, and the 60 is a draft despite
  // its paid date. Outstanding takes the four sent rows, 100 + 200 + 300 + 50 = 650. Of these just
  // the 100 is overdue, because an invoice due today is not late yet and an empty due date never
  // is. The 999 is void and must appear nowhere.
  create_tool_db(sandbox, "invoice",
                 "INSERT INTO invoices (total, status, paid_date, due_date) VALUES"
                 " (500, 'paid', '" +
                     today +
                     "', ''),"
                     " (700, 'paid', '" +
                     last_month +
                     "', ''),"
                     " (60, 'draft', '" +
                     today +
                     "', ''),"
                     " (100, 'sent', NULL, '" +
                     yesterday +
                     "'),"
                     " (200, 'sent', NULL, '" +
                     today +
                     "'),"
                     " (300, 'sent', NULL, ''),"
                     " (50, 'sent', NULL, '" +
                     tomorrow +
                     "'),"
                     " (999, 'void', NULL, '" +
                     yesterday + "');");
  // The status is compared with its case, so 'Sent' is not an open quote and the count stays at 2.
  create_tool_db(sandbox, "quotes",
                 "INSERT INTO quotes (status) VALUES ('sent'), ('sent'), ('draft'), ('accepted'),"
                 " ('Sent');");
  // Out means a quantity of zero or less; low means above zero, at or below low_stock, with
  // low_stock itself above zero. An item that is out is not counted as low as well. The stock
  // value is 0 + 4.5 + 10 + 10 + 8 - 6 = 26.5, so negative stock lowers it and is not clamped to
  // zero.
  create_tool_db(sandbox, "inventory",
                 "INSERT INTO inventory (quantity, low_stock, unit_cost) VALUES"
                 " (0, 5, 2.0),"     // out only
                 " (3, 5, 1.5),"     // low
                 " (5, 5, 2.0),"     // low, at the level
                 " (10, 5, 1.0),"    // fine
                 " (2, 0, 4.0),"     // low_stock 0 is never low
                 " (-2, 5, 3.0);");  // out, and -6 in the stock value
  // Yesterday and today are due, tomorrow is not. An empty string sorts before every date, so a
  // plain "not later than today" comparison would count it; the expected 2 shows that it is left
  // out. All five rows count as contacts, whatever their next action.
  create_tool_db(sandbox, "crm",
                 "INSERT INTO customers (next_action) VALUES ('" + yesterday + "'), ('" + today +
                     "'), ('" + tomorrow + "'), (''), (NULL);");

  const Summary s = summary_or_fail();
  EXPECT_EQ(s.real("expenses_month"), 37.5);
  EXPECT_EQ(s.real("paid_month"), 500.0);
  // Profit is paid less expenses for the month: 500 - 37.5 = 462.5.
  EXPECT_EQ(s.real("profit_month"), 462.5);
  EXPECT_EQ(s.real("outstanding"), 650.0);
  EXPECT_EQ(s.integer("unpaid_count"), 4);
  EXPECT_EQ(s.integer("overdue_count"), 1);
  EXPECT_EQ(s.integer("open_quotes"), 2);
  EXPECT_EQ(s.integer("low_count"), 2);
  EXPECT_EQ(s.integer("out_count"), 2);
  EXPECT_EQ(s.real("stock_value"), 26.5);
  EXPECT_EQ(s.integer("followups_due"), 2);
  EXPECT_EQ(s.integer("contacts"), 5);
}

TEST(SnapshotReader, EmptyTablesGiveZeroAndProfitFollowsExpensesAlone) {
  Sandbox sandbox;
  // Expenses is left without a database here, while the other four have tables with no rows. Both
  // states must give the same defaults, so the record equals the starting one.
  for (const char* key : {"invoice", "quotes", "inventory", "crm"}) {
    create_tool_db(sandbox, key);
  }
  const Summary empty = summary_or_fail();
  EXPECT_EQ(to_json(empty), to_json(Summary{}));

  // With the invoice database gone nothing is paid, and the profit must still be worked out: 0 -
  // 80 = -80. A missing side counts as zero and does not blank the result.
  fs::remove(sandbox.database_path("invoice"));
  create_tool_db(
      sandbox, "expenses",
      "INSERT INTO expenses (amount, expense_date) VALUES (80, '" + local_date() + "');");
  const Summary spent = summary_or_fail();
  EXPECT_EQ(spent.real("expenses_month"), 80.0);
  EXPECT_EQ(spent.real("profit_month"), -80.0);
}

// What a damaged, foreign or odd expenses database gives, and what is said about it;
// the invoice database next to it is always read normally.
TEST(SnapshotReader, BadExpensesDatabase) {
  const std::string today = local_date();
  const std::string expense_on_today = "(12.5, '" + today + "')";
  struct Case {
    const char* what;
    // Gets the sandbox for cases that build a database with SQL and the file path for those that
    // write bytes, cut the file short or put a folder there.
    std::function<void(const Sandbox&, const std::string& path)> make;
    // The figure as JSON text and not as a double, so that 7.0 can be told from 7 and an infinite
    // sum shows as null.
    std::string expenses_json;
    std::string unread;  // the reason given for the expenses database; empty for none
  };
  // Three outcomes are kept apart. A database that can't give the sum leaves 0.0 and a reason, a
  // sum beyond the range of a double gives null and a reason, and a folder at the path gives 0.0
  // with no reason, since it is not a database at all. Text amounts are the mixed case: the sum
  // stands, and the amounts left out of it are counted in the reason.
  const std::vector<Case> cases = {
      {"missing table",
       [](const Sandbox& sandbox, const std::string&) {
         sandbox.create_database("expenses", "CREATE TABLE other (x);");
       },
       "0.0", "it has no expenses table"},
      {"missing column",
       [](const Sandbox& sandbox, const std::string&) {
         sandbox.create_database("expenses",
                                 "CREATE TABLE expenses (amount REAL, spent_on TEXT);"
                                 "INSERT INTO expenses VALUES (5, date('now','localtime'));");
       },
       "0.0", "its expenses table has no expense_date column"},
      {"integer amounts sum to a float",
       [&](const Sandbox& sandbox, const std::string&) {
         create_tool_db(
             sandbox, "expenses",
             "INSERT INTO expenses (amount, expense_date) VALUES (CAST(3 AS INTEGER), '" + today +
                 "'), (4, '" + today + "');");
       },
       "7.0", ""},
      {"integer sum overflow",
       [&](const Sandbox& sandbox, const std::string&) {
         // With integer values only, SQLite adds in 64 bits and raises an error on overflow. The
         // first amount is the largest such integer, so adding 1 makes the statement fail and the
         // figure stays at its default.
         sandbox.create_database("expenses",
                                 "CREATE TABLE expenses (amount INTEGER, expense_date TEXT);"
                                 "INSERT INTO expenses VALUES (9223372036854775807, '" +
                                     today + "'), (1, '" + today + "');");
       },
       "0.0", kNotCalculated},
      {"sum that reaches infinity",
       [&](const Sandbox& sandbox, const std::string&) {
         // Two times 1.5e308 is 3e308, above the largest double of about 1.8e308. This sum doesn't
         // fail as the integer one does: it yields infinity, which JSON can't hold.
         create_tool_db(sandbox, "expenses",
                        "INSERT INTO expenses (amount, expense_date) VALUES (1.5e308, '" + today +
                            "'), (1.5e308, '" + today + "');");
       },
       "null", "the amounts in its expenses table are too large to add up"},
      {"text amounts that are not numbers sum to zero",
       [&](const Sandbox& sandbox, const std::string&) {
         // The columns have no type, so 'lots' is stored as text. SQLite's sum takes it as 0, and
         // the reason has to say so or the 0.0 would look like a real total.
         sandbox.create_database("expenses",
                                 "CREATE TABLE expenses (amount, expense_date);"
                                 "INSERT INTO expenses VALUES ('lots', '" +
                                     today + "');");
       },
       "0.0", "1 amount in its expenses table isn't a number"},
      {"empty file",
       [](const Sandbox&, const std::string& path) { testing::write_text_file(path, ""); }, "0.0",
       "it has no expenses table"},
      {"garbage file",
       [](const Sandbox&, const std::string& path) {
         testing::write_text_file(path, std::string(3000, '\x5a') + "not a database");
       },
       "0.0", kDamaged},
      {"truncated to its first page",
       [&](const Sandbox& sandbox, const std::string& path) {
         // The row built above plus 500 more make 501, far more than one page of 4096 bytes can
         // hold.
         std::string rows =
             "INSERT INTO expenses (amount, expense_date) VALUES " + expense_on_today;
         for (int i = 0; i < 500; ++i) rows += ", " + expense_on_today;
         create_tool_db(sandbox, "expenses", "PRAGMA page_size=4096;" + rows + ";");
         // The first page keeps the file header and the schema, so the file still looks like a
         // database while the pages with the rows are gone.
         fs::resize_file(path, 4096);
       },
       "0.0", kDamaged},
      {"a folder in place of the file",
       [](const Sandbox&, const std::string& path) { fs::create_directories(path); }, "0.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    // The healthy neighbour. Its 40 and its name must come through in every case, which shows that
    // a bad expenses database costs nothing beyond its own figures.
    create_tool_db(sandbox, "invoice",
                   business_row("'Inv'", "'EUR'") +
                       "INSERT INTO invoices (total, status, paid_date) VALUES (40, 'paid', '" +
                       today + "');");
    c.make(sandbox, sandbox.database_path("expenses"));
    const Dashboard dashboard = dashboard_or_fail();
    const Summary& s = dashboard.summary;
    // The summary call and the dashboard call must agree on the same files, damaged ones included.
    EXPECT_EQ(to_json(summary_or_fail()), to_json(s));
    EXPECT_EQ(unread_text(dashboard), c.unread.empty() ? "" : "expenses: " + c.unread);
    EXPECT_EQ(base::json_number(s.real("expenses_month")), c.expenses_json);
    EXPECT_EQ(s.real("paid_month"), 40.0);
    EXPECT_EQ(s.business_name, "Inv");
  }
}

TEST(SnapshotReader, InfiniteExpensesMakeTheProfitNull) {
  Sandbox sandbox;
  create_tool_db(
      sandbox, "expenses",
      "INSERT INTO expenses (amount, expense_date) VALUES (1e308, date('now','localtime')),"
      " (1e308, date('now','localtime'));");
  const std::string json = to_json(summary_or_fail());
  // The search text covers three neighbouring fields at once, so it also fixes their order in the
  // JSON. Expenses of 2e308 pass the range of a double, and subtracting them from 0.0 gives minus
  // infinity, which must be written as null too.
  EXPECT_NE(json.find(R"("expenses_month":null,"paid_month":0.0,"profit_month":null,)"),
            std::string::npos)
      << json;
}

TEST(SnapshotReader, OpensOnlyDatabasesThatExistAndOnlyForReading) {
  Sandbox sandbox;
  // Neither a tool without a database nor a key in the wrong case may give a connection.
  EXPECT_FALSE(open_tool_db(sandbox.data_home(), "expenses").connection);
  EXPECT_FALSE(open_tool_db(sandbox.data_home(), "Expenses").connection);
  // By default SQLite creates a missing file when it opens one, so this checks that the two failed
  // opens above left nothing behind.
  EXPECT_FALSE(fs::exists(sandbox.data_home() + "/com.tallowby.expenses/expenses.db"));

  create_tool_db(sandbox, "expenses");
  const Connection connection = open_tool_db(sandbox.data_home(), "expenses").connection;
  ASSERT_TRUE(connection);
  EXPECT_EQ(sqlite3_db_readonly(connection.get(), "main"), 1);
  char* message = nullptr;
  // The mask keeps the low byte, the primary result code, because SQLite may return an extended
  // code with more detail in the higher bits.
  EXPECT_EQ(sqlite3_exec(connection.get(), "INSERT INTO expenses (amount) VALUES (1)", nullptr,
                         nullptr, &message) &
                0xff,
            SQLITE_READONLY);
  // SQLite allocates the error text and leaves it to the caller to free. Passing null is harmless
  // if no text was set.
  sqlite3_free(message);
}

TEST(SnapshotReader, NeverCreatesOrChangesAFile) {
  Sandbox sandbox;
  const std::string today = local_date();
  sandbox.install_tool("crm");
  create_tool_db(sandbox, "invoice",
                 business_row("''", "'EUR'") +
                     "INSERT INTO invoices (total, status, paid_date) VALUES (40, 'paid', '" +
                     today + "');");
  create_tool_db(sandbox, "expenses",
                 business_row("'Acme'", "'GBP'") +
                     "INSERT INTO expenses (amount, expense_date) VALUES (3, '" + today + "');");
  create_tool_db(sandbox, "inventory", "INSERT INTO inventory VALUES (1, 'x', 2, 1, 3.0);");
  fs::create_directories(sandbox.data_home() + "/com.tallowby.quotes");
  // Garbage in the crm database brings the path for unreadable files into the comparison, next to
  // the healthy databases and the empty quotes folder.
  testing::write_text_file(sandbox.data_home() + "/com.tallowby.crm/crm.db", "garbage");

  // Taken after all the setup and just before the read, so a difference later can only come from
  // reading.
  const auto before = testing::files_under(sandbox.root());
  const Summary s = summary_or_fail();
  // These two checks prove that the databases were really read: the name is from expenses because
  // the invoice one is empty, and the stock value is 2 x 3.0. Without them a reader that opened
  // nothing would pass.
  EXPECT_EQ(s.business_name, "Acme");
  EXPECT_EQ(s.real("stock_value"), 6.0);
  EXPECT_EQ(testing::files_under(sandbox.root()), before);
}

// A tool holding an exclusive lock makes the read of its database wait out the busy
// timeout and then give its defaults, named as busy; the other databases are read as
// usual. The invoice database names the business, so the locked one is met only once.
TEST(SnapshotReader, LockedDatabaseWaitsThenGivesItsDefault) {
  Sandbox sandbox;
  const std::string today = local_date();
  create_tool_db(sandbox, "invoice",
                 business_row("'Inv'", "'EUR'") +
                     "INSERT INTO invoices (total, status, paid_date) VALUES (40, 'paid', '" +
                     today + "');");
  const std::string locked =
      create_tool_db(sandbox, "expenses",
                     "INSERT INTO expenses (amount, expense_date) VALUES (9, '" + today + "');");
  // Has to be taken after the rows are written and held until the read is over. Being declared
  // after the sandbox, it is also released before the sandbox goes.
  const testing::ExclusiveLock lock(locked);

  const ReadOptions options = short_bounds();
  const auto start = std::chrono::steady_clock::now();
  const Dashboard dashboard = dashboard_or_fail(options);
  const auto waited = std::chrono::steady_clock::now() - start;
  const Summary& s = dashboard.summary;
  EXPECT_EQ(unread_text(dashboard), "expenses: " + kBusy);
  EXPECT_EQ(s.real("expenses_month"), 0.0);
  EXPECT_EQ(s.real("paid_month"), 40.0);
  // The locked expenses count as 0.0, so the profit is the full 40 paid.
  EXPECT_EQ(s.real("profit_month"), 40.0);
  // Without the lock wait the statement would fail at once with the same figure.
  EXPECT_GE(waited, options.limits.lock_wait);
  // SQLite's own account is kept for support.
  ASSERT_EQ(dashboard.unread.size(), 1u);
  EXPECT_EQ(dashboard.unread[0].sqlite_code, SQLITE_BUSY);
  EXPECT_EQ(dashboard.unread[0].sqlite_message, "database is locked");
}

// A view that sorts more than a read may keep in temporary files (here about 150 MB of
// 500-character texts) leaves its tool's figures unread, said so, without writing the
// rest to the disk; the other tools keep theirs.
TEST(SnapshotReader, AReadNeedingTooMuchTemporarySpaceIsUnread) {
  Sandbox sandbox;
  write_healthy_suite(sandbox);
  std::filesystem::remove(sandbox.database_path("invoice"));
  // 300000 rows of 500 characters make the 150 MB. The LIMIT is far above the row count and cuts
  // nothing off; it ties the ORDER BY to the result of the view, so the sort can't be skipped as
  // having no effect.
  sandbox.create_database(
      "invoice",
      "CREATE VIEW invoices AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
      " WHERE i < 300000) SELECT i AS total, printf('%500d', i) AS status, '' AS paid_date,"
      " '' AS due_date FROM n ORDER BY 2 DESC LIMIT 1000000000;");
  ReadOptions options;
  // Raised so that a slow machine doesn't hit the time bound first, which would end the read for
  // another reason than no_space.
  options.limits.statement_bound = std::chrono::minutes(5);
  const Dashboard dashboard = dashboard_or_fail(options);
  ASSERT_EQ(dashboard.unread.size(), 1u) << unread_text(dashboard);
  EXPECT_EQ(dashboard.unread[0].tool, "invoice");
  EXPECT_EQ(dashboard.unread[0].code, "no_space");
  EXPECT_EQ(dashboard.unread[0].fields, kAllInvoiceFields);
  EXPECT_EQ(dashboard.summary.real("expenses_month"), 12.5);
}

// Closing the window stops a read at once, whether it waits for a tool's lock or runs
// a statement that would meet its bound only much later.
TEST(SnapshotReader, AStopEndsTheReadAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const Sandbox&)> make;
  };
  const Case cases[] = {
      {"waiting for a lock",
       [](const Sandbox& sandbox) {
         create_tool_db(sandbox, "invoice", business_row("'Inv'", "'EUR'"));
       }},
      {"running a statement that never ends",
       [](const Sandbox& sandbox) {
         // The recursion has no end condition, so a sum or count over this view never finishes by
         // itself and only the stop or the statement bound can end it.
         sandbox.create_database(
             "invoice",
             "CREATE VIEW invoices AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
             "SELECT i + 1 FROM n) SELECT i AS total, 'sent' AS status, '' AS paid_date,"
             " '' AS due_date FROM n;");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    c.make(sandbox);
    // Left empty for the endless statement, where a lock would make the read wait and never reach
    // the statement. It is filled after make has run, because the file to lock must exist.
    std::optional<testing::ExclusiveLock> lock;
    if (std::string_view(c.what) == "waiting for a lock")
      lock.emplace(sandbox.database_path("invoice"));
    std::stop_source stop;
    ReadOptions options;
    // Both bounds are far beyond the time allowed below, so a read that ignored the stop and ran
    // into a bound would fail the check.
    options.limits.lock_wait = std::chrono::minutes(2);
    options.limits.statement_bound = std::chrono::minutes(2);
    options.stop = stop.get_token();
    // Holds the stop source by reference, so it must be joined before that goes out of scope. The
    // 200 ms give the read time to get under way before the stop comes.
    std::thread closer([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const Result<Dashboard> result = get_dashboard(options);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the first ASSERT, since a failing one returns from the test and destroying a
    // thread that is still joinable ends the whole program. The time was taken above, so the join
    // doesn't count in it.
    closer.join();
    ASSERT_FALSE(result.ok());
    // A stop fails the whole call. It doesn't give a dashboard with the interrupted tool listed as
    // unread.
    EXPECT_EQ(result.error(), snapshot::kStopped);
    // Far above the 200 ms it takes, far below the two minutes of either bound.
    EXPECT_LT(took, std::chrono::seconds(30));
  }
}

// Each entry spoils one database of a healthy suite and gives the tool, the way to spoil it, the
// reason expected, what the Summary still gets from that tool, and the fields lost. The lambdas
// run after this function has returned, so those that need the dates or invoice_name capture them
// by copy; a reference would dangle.
std::vector<SpoiltCase> spoilt_cases() {
  const std::string today = local_date();
  const std::string yesterday = local_date({"-1 day"});
  const auto nothing_kept = [](Summary&) {};
  const auto invoice_name = [](Summary& s) {
    s.business_name = "Inv";
    s.currency = "EUR";
  };
  return {
      {"random bytes", "invoice",
       [](const Sandbox&, const std::string& path) {
         // The seed is fixed, so the noise is the same on every run and a failure can be repeated.
         std::mt19937 bytes(9);
         std::string noise;
         for (int i = 0; i < 8192; ++i) noise += static_cast<char>(bytes() & 0xff);
         testing::write_text_file(path, noise);
       },
       kDamaged, nothing_kept, kAllInvoiceFields},
      {"no invoices table", "invoice",
       [](const Sandbox& sandbox, const std::string&) {
         // The table is dropped from the full schema and the business row stays, so the name and
         // currency still come from invoice while its figures are lost.
         sandbox.create_database("invoice", testing::tool_schema("invoice") +
                                                "DROP TABLE invoices;" +
                                                business_row("'Inv'", "'EUR'"));
       },
       "it has no invoices table", invoice_name, kAllInvoiceFields},
      {"no due_date column: the other invoice figures stay",
       "invoice",
       [=](const Sandbox& sandbox, const std::string&) {
         // Only what depends on due_date is lost. The 40 paid needs no due date, and neither do
         // the unpaid 25 + 15 = 40 and their count of 2.
         sandbox.create_database(
             "invoice",
             "CREATE TABLE business (id INTEGER PRIMARY KEY, name TEXT, currency TEXT);" +
                 business_row("'Inv'", "'EUR'") +
                 "CREATE TABLE invoices (total REAL, status TEXT, paid_date TEXT);"
                 "INSERT INTO invoices VALUES (40, 'paid', '" +
                 today + "'), (25, 'sent', NULL), (15, 'sent', NULL);");
       },
       "its invoices table has no due_date column",
       [=](Summary& s) {
         invoice_name(s);
         s.real("paid_month") = 40.0;
         s.real("outstanding") = 40.0;
         s.integer("unpaid_count") = 2;
       },
       {"overdue_count", "overdue_total", "oldest_overdue_days", "due_soon_count", "due_soon_total",
        "periods", "receivables", "due_next_30"}},
      {"an outstanding sum that overflows: the other invoice figures stay",
       "invoice",
       [=](const Sandbox& sandbox, const std::string&) {
         // The unpaid rows hold the largest 64-bit integer and 1, so their sum overflows and
         // fails. The counts add no amounts and survive: 2 unpaid, 1 of them overdue. The paid sum
         // covers just the 40.5 and is not touched by the large row.
         sandbox.create_database(
             "invoice",
             "CREATE TABLE business (id INTEGER PRIMARY KEY, name TEXT, currency TEXT);" +
                 business_row("'Inv'", "'EUR'") +
                 "CREATE TABLE invoices (total, status, paid_date, due_date);"
                 "INSERT INTO invoices VALUES (40.5, 'paid', '" +
                 today + "', ''), (9223372036854775807, 'sent', NULL, '" + yesterday +
                 "'), (1, 'sent', NULL, '');");
       },
       kNotCalculated,
       [=](Summary& s) {
         invoice_name(s);
         s.real("paid_month") = 40.5;
         s.integer("unpaid_count") = 2;
         s.integer("overdue_count") = 1;
       },
       {"outstanding"}},
      // It costs no figure: the name and currency come from the next tool, so there is
      // nothing to say about it.
      {"no business table: the figures stay, the name comes from the next tool", "invoice",
       [=](const Sandbox& sandbox, const std::string&) {
         sandbox.create_database("invoice",
                                 testing::tool_schema("invoice") + "DROP TABLE business;" +
                                     "INSERT INTO invoices (total, status, paid_date) VALUES"
                                     " (40, 'paid', '" +
                                     today + "');");
       },
       "", [](Summary& s) { s.real("paid_month") = 40.0; }},
      {"random bytes as the quotes database",
       "quotes",
       [](const Sandbox&, const std::string& path) {
         // The first 15 bytes match the start of a real SQLite header, but a NUL should follow and
         // 0x7f does, so the likeness must not be enough for the file to be accepted.
         testing::write_text_file(path, "SQLite format 3" + std::string(5000, '\x7f'));
       },
       kDamaged,
       nothing_kept,
       {"open_quotes"}},
      {"no unit_cost column: the stock counts stay",
       "inventory",
       [](const Sandbox& sandbox, const std::string&) {
         // Against a low level of 5, the quantity 0 is out, 3 is low and 10 is neither, and none
         // of that needs unit_cost.
         sandbox.create_database("inventory",
                                 "CREATE TABLE inventory (quantity INTEGER, low_stock INTEGER);"
                                 "INSERT INTO inventory VALUES (0, 5), (3, 5), (10, 5);");
       },
       "its inventory table has no unit_cost column",
       [](Summary& s) {
         s.integer("low_count") = 1;
         s.integer("out_count") = 1;
       },
       {"stock_value"}},
      {"a stock value that overflows: the stock counts stay",
       "inventory",
       [](const Sandbox& sandbox, const std::string&) {
         // Each large quantity is 2 to the power 62, and two of them at a cost of 1 reach 2 to the
         // power 63, one more than a 64-bit integer can hold. Their low_stock is 0, so neither is
         // low, and the last row is the one that is out.
         sandbox.create_database(
             "inventory",
             "CREATE TABLE inventory (quantity, low_stock, unit_cost);"
             "INSERT INTO inventory VALUES (4611686018427387904, 0, 1), (4611686018427387904, 0, "
             "1), (0, 5, 3);");
       },
       kNotCalculated,
       [](Summary& s) { s.integer("out_count") = 1; },
       {"stock_value"}},
      {"no next_action column: the contacts stay",
       "crm",
       [](const Sandbox& sandbox, const std::string&) {
         sandbox.create_database("crm",
                                 "CREATE TABLE customers (name TEXT);"
                                 "INSERT INTO customers VALUES ('a'), ('b');");
       },
       "its customers table has no next_action column",
       [](Summary& s) { s.integer("contacts") = 2; },
       {"followups_due"}},
      {"customers is a view of a table that is gone",
       "crm",
       [](const Sandbox& sandbox, const std::string&) {
         // The view stays in the schema after its table is dropped, so customers exists by name
         // but can't be queried. Both fields are lost, even the plain count of contacts, and the
         // reason differs from that for a missing table or column.
         sandbox.create_database("crm",
                                 "CREATE TABLE people (next_action TEXT);"
                                 "CREATE VIEW customers AS SELECT * FROM people;"
                                 "DROP TABLE people;");
       },
       kNotTallowby,
       nothing_kept,
       {"followups_due", "contacts"}},
  };
}

TEST(SnapshotReader, SaysWhichDatabasesCouldNotBeReadAndKeepsTheFigures) {
  {
    // The unspoilt suite is checked first in a scope of its own. If these figures were wrong, the
    // comparisons in the loop below would mean little.
    Sandbox sandbox;
    write_healthy_suite(sandbox);
    const Dashboard healthy = dashboard_or_fail();
    EXPECT_EQ(unread_text(healthy), "");
    EXPECT_EQ(healthy.summary.real("outstanding"), 40.0);
    EXPECT_EQ(healthy.summary.real("stock_value"), 14.5);
    EXPECT_EQ(healthy.summary.integer("followups_due"), 1);
  }
  for (const SpoiltCase& c : spoilt_cases()) {
    SCOPED_TRACE(c.what);
    const Summary expected = expected_without(c);
    Sandbox sandbox;
    write_healthy_suite(sandbox);
    // Runs on top of the healthy suite, so the four other tools keep their figures and any side
    // effect on them shows in the JSON.
    c.make(sandbox, sandbox.database_path(c.tool));
    const Dashboard dashboard = dashboard_or_fail();
    EXPECT_EQ(to_json(dashboard.summary), to_json(expected));
    EXPECT_EQ(to_json(summary_or_fail()), to_json(expected));
    // The case without a business table loses nothing worth reporting. It has to leave here,
    // because the checks below expect exactly one unread entry.
    if (c.reason.empty()) {
      EXPECT_EQ(unread_text(dashboard), "");
      continue;
    }
    EXPECT_EQ(unread_text(dashboard), c.tool + ": " + c.reason);
    ASSERT_EQ(dashboard.unread.size(), 1U);
    EXPECT_EQ(dashboard.unread[0].fields, c.fields);
    EXPECT_EQ(dashboard.unread[0].file, sandbox.database_path(c.tool));
  }
}

TEST(SnapshotReader, UnreadToolsComeInRegistryOrderOnceEach) {
  Sandbox sandbox;
  write_healthy_suite(sandbox);
  // Damaged in a different order from the one expected below, so the result can't simply follow
  // the order in which the files were written.
  for (const char* key : {"crm", "invoice", "expenses"}) {
    testing::write_text_file(sandbox.database_path(key), std::string(4096, '\x01'));
  }
  // A folder is not a database the user has: nothing to say about it.
  fs::remove(sandbox.database_path("quotes"));
  fs::create_directories(sandbox.database_path("quotes"));
  // Met twice (name pass and figures pass), said once.
  EXPECT_EQ(unread_text(dashboard_or_fail()),
            "expenses: " + kDamaged + "\ninvoice: " + kDamaged + "\ncrm: " + kDamaged);
}

// A tool is absent when nothing is at its database location, or a folder is; one whose
// database is there but unreadable is unread instead, never both.
TEST(SnapshotReader, SaysWhichToolsHaveNoDatabase) {
  struct Case {
    const char* what;
    std::function<void(const Sandbox&)> make;
    // Compared as a vector, so the order of the keys matters as well as which ones are there.
    std::vector<std::string> absent;
    std::string unread;
  };
  // An installed program makes no difference here: in the last case expenses has its program and
  // is still absent, while invoice has an empty database and is not.
  const std::vector<Case> cases = {
      {"nothing at all", [](const Sandbox&) {}, keys_but(), ""},
      {"every database there",
       [](const Sandbox& sandbox) { write_healthy_suite(sandbox); },
       {},
       ""},
      {"a folder in place of two, one damaged",
       [](const Sandbox& sandbox) {
         write_healthy_suite(sandbox);
         for (const char* key : {"quotes", "crm"}) {
           fs::remove(sandbox.database_path(key));
           fs::create_directories(sandbox.database_path(key));
         }
         testing::write_text_file(sandbox.database_path("invoice"), std::string(4096, '\x01'));
       },
       {"quotes", "crm"},
       "invoice: " + kDamaged},
      {"programs installed without databases",
       [](const Sandbox& sandbox) {
         sandbox.install_tool("expenses");
         create_tool_db(sandbox, "invoice");
       },
       keys_but({"invoice"}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    c.make(sandbox);
    const Dashboard dashboard = dashboard_or_fail();
    EXPECT_EQ(dashboard.absent, c.absent);
    EXPECT_EQ(unread_text(dashboard), c.unread);
  }
}

// A value past the value bound (1 MiB) fails to read instead of being copied into
// memory: a 2 MiB name shows it as well as a 100 MB one.
TEST(SnapshotReader, AHugeBusinessNameIsNotReadIntoMemory) {
  Sandbox sandbox;
  write_healthy_suite(sandbox);
  // The printf in the SQL repeats one letter 2097152 times, 2 x 1024 x 1024, which is twice the
  // value bound. SQLite builds the text itself, so the test never has to hold it.
  sandbox.create_database("invoice",
                          testing::tool_schema("invoice") +
                              business_row("printf('%.*c', 2097152, 'n')", "'EUR'") +
                              "INSERT INTO invoices (total, status) VALUES (25, 'sent');");

  const Dashboard dashboard = dashboard_or_fail();
  // Compared without printing: a failure would otherwise show 2 MiB of name.
  EXPECT_TRUE(dashboard.summary.business_name == "Exp")
      << "a name of " << dashboard.summary.business_name.size() << " bytes";
  // The currency of the invoice row is short and valid, yet it is not used: the row is given up
  // whole and expenses supplies both values. The invoice figures come from another table and still
  // read as 25.
  EXPECT_EQ(dashboard.summary.currency, "GBP");
  EXPECT_EQ(dashboard.summary.real("outstanding"), 25.0);
  // The expenses database gave the name and currency: the invoice's costs nothing.
  EXPECT_EQ(unread_text(dashboard), "");

  // With no other tool to give them, the name and currency are what it cost.
  for (const char* key : {"expenses", "quotes", "inventory"})
    fs::remove(sandbox.database_path(key));
  const Dashboard alone = dashboard_or_fail();
  EXPECT_EQ(alone.summary.business_name, "");
  EXPECT_EQ(unread_text(alone), "invoice: " + kTooLarge);
  ASSERT_EQ(alone.unread.size(), 1U);
  // Just these two fields are listed, since the invoice figures were still read. The same failure
  // that went unmentioned above is reported now because no other tool makes up for it.
  EXPECT_EQ(alone.unread[0].fields, (std::vector<std::string>{"business_name", "currency"}));
}

}  // namespace
}  // namespace tallowby::snapshot
