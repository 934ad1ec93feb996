#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "snapshot/reader.h"
#include "suite/registry.h"
#include "support/fixture_db.h"
#include "support/sandbox.h"

namespace tallowby::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::create_tool_db;
using testing::local_date;
using testing::Sandbox;

Summary summary_or_fail() {
  Result<Summary> result = get_summary();
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? result.value() : Summary{};
}

// A business table without column types, so stored values keep their own type.
const std::string kUntypedBusiness =
    "DROP TABLE business; CREATE TABLE business (id INTEGER PRIMARY KEY, name, currency);";

std::string business_row(const std::string& name_sql, const std::string& currency_sql) {
  return "INSERT INTO business (id, name, currency) VALUES (1, " + name_sql + ", " + currency_sql +
         ");";
}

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
  EXPECT_EQ(to_json(summary_or_fail()), to_json(Summary{}));
}

TEST(SnapshotReader, PresenceComesFromProgramsAloneNotFromDatabases) {
  Sandbox sandbox;
  sandbox.install_tool("expenses");
  sandbox.install_folder_as_program("quotes");
  sandbox.install_broken_link_as_program("crm");
  // The invoice program is missing but its database is read; the expenses program is
  // there without a database.
  create_tool_db(sandbox, "invoice", "INSERT INTO invoices (total, status) VALUES (75, 'sent');");

  const Summary s = summary_or_fail();
  EXPECT_TRUE(s.has_expenses);
  EXPECT_FALSE(s.has_invoice);
  EXPECT_TRUE(s.has_quotes);
  EXPECT_FALSE(s.has_inventory);
  EXPECT_FALSE(s.has_crm);
  EXPECT_EQ(s.installed_count, 2);
  EXPECT_EQ(s.outstanding, 75.0);
  EXPECT_EQ(s.unpaid_count, 1);
  EXPECT_EQ(s.expenses_month, 0.0);

  for (const char* key : {"invoice", "inventory", "crm"}) sandbox.install_tool(key);
  EXPECT_EQ(summary_or_fail().installed_count, 5);
}

// Each case gives the business row (as SQL values) of each tool database that exists;
// a tool without an entry has no database.
TEST(SnapshotReader, NamePass) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> rows_by_tool;
    std::string name;
    std::string currency;
  };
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
  const std::string last_month = local_date({"start of month", "-1 day"});
  const std::string next_month = local_date({"start of month", "+1 month"});
  // The day-first form of today's date never matches the month test.
  const std::string day_first =
      today.substr(8, 2) + "/" + today.substr(5, 2) + "/" + today.substr(0, 4);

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
  create_tool_db(sandbox, "quotes",
                 "INSERT INTO quotes (status) VALUES ('sent'), ('sent'), ('draft'), ('accepted'),"
                 " ('Sent');");
  create_tool_db(sandbox, "inventory",
                 "INSERT INTO inventory (quantity, low_stock, unit_cost) VALUES"
                 " (0, 5, 2.0),"     // out only
                 " (3, 5, 1.5),"     // low
                 " (5, 5, 2.0),"     // low, at the level
                 " (10, 5, 1.0),"    // fine
                 " (2, 0, 4.0),"     // low_stock 0 is never low
                 " (-2, 5, 3.0);");  // out, and -6 in the stock value
  create_tool_db(sandbox, "crm",
                 "INSERT INTO customers (next_action) VALUES ('" + yesterday + "'), ('" + today +
                     "'), ('" + tomorrow + "'), (''), (NULL);");

  const Summary s = summary_or_fail();
  EXPECT_EQ(s.expenses_month, 37.5);
  EXPECT_EQ(s.paid_month, 500.0);
  EXPECT_EQ(s.profit_month, 462.5);
  EXPECT_EQ(s.outstanding, 650.0);
  EXPECT_EQ(s.unpaid_count, 4);
  EXPECT_EQ(s.overdue_count, 1);
  EXPECT_EQ(s.open_quotes, 2);
  EXPECT_EQ(s.low_count, 2);
  EXPECT_EQ(s.out_count, 2);
  EXPECT_EQ(s.stock_value, 26.5);
  EXPECT_EQ(s.followups_due, 2);
  EXPECT_EQ(s.contacts, 5);
}

TEST(SnapshotReader, EmptyTablesGiveZeroAndProfitFollowsExpensesAlone) {
  Sandbox sandbox;
  for (const char* key : {"invoice", "quotes", "inventory", "crm"}) {
    create_tool_db(sandbox, key);
  }
  const Summary empty = summary_or_fail();
  EXPECT_EQ(to_json(empty), to_json(Summary{}));

  fs::remove(sandbox.database_path("invoice"));
  create_tool_db(
      sandbox, "expenses",
      "INSERT INTO expenses (amount, expense_date) VALUES (80, '" + local_date() + "');");
  const Summary spent = summary_or_fail();
  EXPECT_EQ(spent.expenses_month, 80.0);
  EXPECT_EQ(spent.profit_month, -80.0);
}

// What a damaged, foreign or odd expenses database gives; the invoice database next
// to it is always read normally.
TEST(SnapshotReader, BadExpensesDatabase) {
  const std::string today = local_date();
  const std::string expense_on_today = "(12.5, '" + today + "')";
  struct Case {
    const char* what;
    std::function<void(const Sandbox&, const std::string& path)> make;
    std::string expenses_json;
  };
  const std::vector<Case> cases = {
      {"missing table",
       [](const Sandbox& sandbox, const std::string&) {
         sandbox.create_database("expenses", "CREATE TABLE other (x);");
       },
       "0.0"},
      {"missing column",
       [](const Sandbox& sandbox, const std::string&) {
         sandbox.create_database("expenses",
                                 "CREATE TABLE expenses (amount REAL, spent_on TEXT);"
                                 "INSERT INTO expenses VALUES (5, date('now','localtime'));");
       },
       "0.0"},
      {"integer amounts sum to a float",
       [&](const Sandbox& sandbox, const std::string&) {
         create_tool_db(
             sandbox, "expenses",
             "INSERT INTO expenses (amount, expense_date) VALUES (CAST(3 AS INTEGER), '" + today +
                 "'), (4, '" + today + "');");
       },
       "7.0"},
      {"integer sum overflow",
       [&](const Sandbox& sandbox, const std::string&) {
         sandbox.create_database("expenses",
                                 "CREATE TABLE expenses (amount INTEGER, expense_date TEXT);"
                                 "INSERT INTO expenses VALUES (9223372036854775807, '" +
                                     today + "'), (1, '" + today + "');");
       },
       "0.0"},
      {"sum that reaches infinity",
       [&](const Sandbox& sandbox, const std::string&) {
         create_tool_db(sandbox, "expenses",
                        "INSERT INTO expenses (amount, expense_date) VALUES (1.5e308, '" + today +
                            "'), (1.5e308, '" + today + "');");
       },
       "null"},
      {"text amounts that are not numbers sum to zero",
       [&](const Sandbox& sandbox, const std::string&) {
         sandbox.create_database("expenses",
                                 "CREATE TABLE expenses (amount, expense_date);"
                                 "INSERT INTO expenses VALUES ('lots', '" +
                                     today + "');");
       },
       "0.0"},
      {"empty file",
       [](const Sandbox&, const std::string& path) { testing::write_text_file(path, ""); }, "0.0"},
      {"garbage file",
       [](const Sandbox&, const std::string& path) {
         testing::write_text_file(path, std::string(3000, '\x5a') + "not a database");
       },
       "0.0"},
      {"truncated to its first page",
       [&](const Sandbox& sandbox, const std::string& path) {
         std::string rows =
             "INSERT INTO expenses (amount, expense_date) VALUES " + expense_on_today;
         for (int i = 0; i < 500; ++i) rows += ", " + expense_on_today;
         create_tool_db(sandbox, "expenses", "PRAGMA page_size=4096;" + rows + ";");
         fs::resize_file(path, 4096);
       },
       "0.0"},
      {"a folder in place of the file",
       [](const Sandbox&, const std::string& path) { fs::create_directories(path); }, "0.0"},
      {"a link to a real database is followed",
       [&](const Sandbox& sandbox, const std::string& path) {
         const std::string elsewhere = sandbox.root() + "/elsewhere.db";
         const std::string real = create_tool_db(sandbox, "expenses",
                                                 "INSERT INTO expenses (amount, expense_date)"
                                                 " VALUES " +
                                                     expense_on_today + ";");
         fs::rename(real, elsewhere);
         fs::create_symlink(elsewhere, path);
       },
       "12.5"},
      {"a broken link",
       [&](const Sandbox& sandbox, const std::string& path) {
         fs::create_symlink(sandbox.root() + "/gone.db", path);
       },
       "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    create_tool_db(sandbox, "invoice",
                   business_row("'Inv'", "'EUR'") +
                       "INSERT INTO invoices (total, status, paid_date) VALUES (40, 'paid', '" +
                       today + "');");
    c.make(sandbox, sandbox.database_path("expenses"));
    const Summary s = summary_or_fail();
    EXPECT_EQ(base::json_number(s.expenses_month), c.expenses_json);
    EXPECT_EQ(s.paid_month, 40.0);
    EXPECT_EQ(s.business_name, "Inv");
    EXPECT_EQ(fs::exists(sandbox.root() + "/gone.db"), false);
  }
}

TEST(SnapshotReader, InfiniteExpensesMakeTheProfitNull) {
  Sandbox sandbox;
  create_tool_db(
      sandbox, "expenses",
      "INSERT INTO expenses (amount, expense_date) VALUES (1e308, date('now','localtime')),"
      " (1e308, date('now','localtime'));");
  const std::string json = to_json(summary_or_fail());
  EXPECT_NE(json.find(R"("expenses_month":null,"paid_month":0.0,"profit_month":null,)"),
            std::string::npos)
      << json;
}

TEST(SnapshotReader, SkipsADatabaseWhoseLocationIsNotUtf8) {
  Sandbox sandbox;
  const std::string odd_home = sandbox.root() + "/d\xff";
  sandbox.environment().set("XDG_DATA_HOME", odd_home);
  const std::string folder = odd_home + "/com.tallowby.invoice";
  fs::create_directories(folder);
  fs::copy_file(create_tool_db(sandbox, "invoice", business_row("'Inv'", "'EUR'")),
                folder + "/invoices.db");

  ASSERT_TRUE(suite::data_folder().ok());
  EXPECT_FALSE(open_tool_db(odd_home, "invoice"));
  EXPECT_TRUE(open_tool_db(sandbox.data_home(), "invoice"));
  EXPECT_EQ(summary_or_fail().business_name, "");
}

TEST(SnapshotReader, OpensOnlyDatabasesThatExistAndOnlyForReading) {
  Sandbox sandbox;
  EXPECT_FALSE(open_tool_db(sandbox.data_home(), "expenses"));
  EXPECT_FALSE(open_tool_db(sandbox.data_home(), "Expenses"));
  EXPECT_FALSE(fs::exists(sandbox.data_home() + "/com.tallowby.expenses/expenses.db"));

  create_tool_db(sandbox, "expenses");
  const Connection connection = open_tool_db(sandbox.data_home(), "expenses");
  ASSERT_TRUE(connection);
  EXPECT_EQ(sqlite3_db_readonly(connection.get(), "main"), 1);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(connection.get(), "INSERT INTO expenses (amount) VALUES (1)", nullptr,
                         nullptr, &message) &
                0xff,
            SQLITE_READONLY);
  sqlite3_free(message);
}

TEST(SnapshotReader, SkipsANamedPipeAtADatabaseLocation) {
  Sandbox sandbox;
  const std::string folder = sandbox.data_home() + "/com.tallowby.crm";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder + "/crm.db").c_str(), 0600), 0);
  // Opening a pipe that has no writer blocks for ever, so the read runs in a child
  // process that is given a generous bound and killed if it is still stuck.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool opened = static_cast<bool>(open_tool_db(sandbox.data_home(), "crm"));
    ::_exit(opened ? 1 : 0);
  }
  int status = -1;
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 50) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    ::usleep(50 * 1000);
  }
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "reading a named pipe as a database blocked";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the pipe was opened as a database";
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
  testing::write_text_file(sandbox.data_home() + "/com.tallowby.crm/crm.db", "garbage");

  const auto before = testing::files_under(sandbox.root());
  const Summary s = summary_or_fail();
  EXPECT_EQ(s.business_name, "Acme");
  EXPECT_EQ(s.stock_value, 6.0);
  EXPECT_EQ(testing::files_under(sandbox.root()), before);
}

TEST(SnapshotReader, SingleValueQueriesReadColumnZeroByType) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  const Connection connection(raw);
  struct Case {
    const char* sql;
    double real;
    std::int64_t integer;
  };
  const Case cases[] = {
      {"SELECT 7", 7.0, 7},
      {"SELECT 9007199254740993", 9007199254740992.0, 9007199254740993},
      {"SELECT -2.5", -2.5, 0},
      {"SELECT NULL", 0.0, 0},
      {"SELECT '12'", 0.0, 0},
      {"SELECT X'0102'", 0.0, 0},
      {"SELECT 1 WHERE 0", 0.0, 0},
      {"SELECT 4, 'second column ignored'", 4.0, 4},
      {"SELECT 5 UNION ALL SELECT 6", 5.0, 5},
      {"SELECT nothing_here FROM nowhere", 0.0, 0},
      {"not even SQL", 0.0, 0},
      {"SELECT abs(-9223372036854775807 - 1)", 0.0, 0},  // fails when stepped
      {"SELECT SUM(x) FROM (SELECT 9223372036854775807 AS x UNION ALL SELECT 1)", 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(query_real(connection.get(), c.sql), c.real);
    EXPECT_EQ(query_integer(connection.get(), c.sql), c.integer);
  }
}

// A tool holding an exclusive lock makes each of its statements wait out the busy
// timeout and then give its default; the other databases are read as usual. The
// invoice database names the business, so the locked one is met only once.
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
  const testing::ExclusiveLock lock(locked);

  const auto start = std::chrono::steady_clock::now();
  const Summary s = summary_or_fail();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.expenses_month, 0.0);
  EXPECT_EQ(s.paid_month, 40.0);
  EXPECT_EQ(s.profit_month, 40.0);
  // Without the busy timeout the statement would fail at once with the same figure.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

}  // namespace
}  // namespace tallowby::snapshot
