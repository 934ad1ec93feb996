/* make_rows: writes the five tool databases into DATA_HOME with ROWS rows in each
 * tool's main table (expenses, invoices, quotes, inventory, customers), for timing the
 * snapshot. Rows are spread over the past year and the months around today, so every
 * figure of the dashboard counts a share of them. Each database is filled by one
 * INSERT ... SELECT over a counting CTE inside one transaction, so 10^6 rows take
 * seconds, not minutes.
 *
 *     make_rows DATA_HOME ROWS
 *
 * DATA_HOME must not hold the tools' folders yet: nothing is overwritten. */
#include <errno.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

struct tool {
  const char* identifier;
  const char* db_file;
  int has_business; /* the CRM keeps no business row */
  const char* schema;
  const char* fill; /* ?1 is the row count */
};

static const struct tool kTools[] = {
    {"com.tallowby.expenses", "expenses.db", 1,
     "CREATE TABLE expenses (id INTEGER PRIMARY KEY, expense_date TEXT NOT NULL,"
     " category TEXT NOT NULL, description TEXT NOT NULL, vendor TEXT NOT NULL DEFAULT '',"
     " amount REAL NOT NULL);",
     "INSERT INTO expenses (expense_date, category, description, vendor, amount)"
     " SELECT date('now','localtime',-(i%400)||' days'),"
     " CASE i%4 WHEN 0 THEN 'Rent' WHEN 1 THEN 'Ingredients' WHEN 2 THEN 'Fuel'"
     " ELSE 'Packaging' END, 'Expense number '||i, 'Vendor '||(i%37), (i%9973)/100.0+1"
     " FROM n"},
    {"com.tallowby.invoice", "invoices.db", 1,
     "CREATE TABLE invoices (id INTEGER PRIMARY KEY, number TEXT NOT NULL UNIQUE,"
     " customer TEXT NOT NULL, issue_date TEXT NOT NULL, due_date TEXT NOT NULL DEFAULT '',"
     " paid_date TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'draft',"
     " total REAL NOT NULL DEFAULT 0);",
     "INSERT INTO invoices (number, customer, issue_date, due_date, paid_date, status, total)"
     " SELECT 'INV-'||i, 'Customer '||(i%211), date('now','localtime',-(i%400)||' days'),"
     " CASE WHEN i%7=0 THEN '' ELSE date('now','localtime',((i%60)-30)||' days') END,"
     " CASE WHEN i%5<2 THEN date('now','localtime',-(i%400)||' days') ELSE '' END,"
     " CASE i%5 WHEN 0 THEN 'paid' WHEN 1 THEN 'paid' WHEN 2 THEN 'sent' WHEN 3 THEN 'sent'"
     " ELSE 'draft' END, (i%49999)/100.0+10"
     " FROM n"},
    {"com.tallowby.quotes", "quotes.db", 1,
     "CREATE TABLE quotes (id INTEGER PRIMARY KEY, number TEXT NOT NULL UNIQUE,"
     " customer TEXT NOT NULL, title TEXT NOT NULL, issue_date TEXT NOT NULL,"
     " valid_until TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'draft',"
     " total REAL NOT NULL DEFAULT 0);",
     "INSERT INTO quotes (number, customer, title, issue_date, valid_until, status, total)"
     " SELECT 'Q-'||i, 'Customer '||(i%211), 'Quote for job '||i,"
     " date('now','localtime',-(i%400)||' days'), date('now','localtime',(30-(i%400))||' days'),"
     " CASE i%4 WHEN 0 THEN 'sent' WHEN 1 THEN 'draft' WHEN 2 THEN 'accepted'"
     " ELSE 'declined' END, (i%29999)/100.0+5"
     " FROM n"},
    {"com.tallowby.inventory", "inventory.db", 1,
     "CREATE TABLE inventory (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
     " sku TEXT NOT NULL DEFAULT '', quantity INTEGER NOT NULL DEFAULT 0,"
     " low_stock INTEGER NOT NULL DEFAULT 0, unit_cost REAL NOT NULL DEFAULT 0);",
     "INSERT INTO inventory (name, sku, quantity, low_stock, unit_cost)"
     " SELECT 'Item '||i, 'SKU-'||i, (i%50)-3, i%10, (i%2999)/100.0+0.5"
     " FROM n"},
    {"com.tallowby.crm", "crm.db", 0,
     "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
     " email TEXT NOT NULL DEFAULT '', next_action TEXT NOT NULL DEFAULT '');",
     "INSERT INTO customers (name, email, next_action)"
     " SELECT 'Customer '||i, 'customer'||i||'@example.com',"
     " CASE WHEN i%3=0 THEN '' ELSE date('now','localtime',((i%90)-45)||' days') END"
     " FROM n"},
};

static int fail(sqlite3* db, const char* path) {
  fprintf(stderr, "make_rows: %s: %s\n", path, db ? sqlite3_errmsg(db) : "out of memory");
  return 1;
}

static int make_folder(const char* path) {
  if (mkdir(path, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "make_rows: %s: %s\n", path, strerror(errno));
    return 1;
  }
  return 0;
}

static int write_tool(const char* home, const struct tool* tool, sqlite3_int64 rows) {
  char folder[4096];
  char path[4096];
  const int folder_length = snprintf(folder, sizeof folder, "%s/%s", home, tool->identifier);
  const int path_length = snprintf(path, sizeof path, "%s/%s", folder, tool->db_file);
  if (folder_length < 0 || (size_t)folder_length >= sizeof folder || path_length < 0 ||
      (size_t)path_length >= sizeof path) {
    fprintf(stderr, "make_rows: %s is too long a folder name\n", home);
    return 1;
  }
  if (make_folder(folder) != 0) return 1;

  sqlite3* db = NULL;
  int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL);
  /* A file already there would mix old rows with new: refuse it. */
  if (rc == SQLITE_OK) {
    sqlite3_stmt* check = NULL;
    rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &check, NULL);
    if (rc == SQLITE_OK && sqlite3_step(check) == SQLITE_ROW && sqlite3_column_int(check, 0) > 0) {
      fprintf(stderr, "make_rows: %s already holds tables\n", path);
      sqlite3_finalize(check);
      sqlite3_close(db);
      return 1;
    }
    sqlite3_finalize(check);
  }
  /* A throw-away benchmark file: no journal and no syncing while it is written. The
   * file itself stays in the default rollback-journal mode the tools use. */
  if (rc != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;", NULL, NULL,
                   NULL) != SQLITE_OK ||
      sqlite3_exec(db, tool->schema, NULL, NULL, NULL) != SQLITE_OK) {
    int status = fail(db, path);
    sqlite3_close(db);
    return status;
  }
  if (tool->has_business &&
      sqlite3_exec(db,
                   "CREATE TABLE business (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '',"
                   " currency TEXT NOT NULL DEFAULT 'USD');"
                   "INSERT INTO business VALUES (1, 'Bench Bakery', 'USD');",
                   NULL, NULL, NULL) != SQLITE_OK) {
    int status = fail(db, path);
    sqlite3_close(db);
    return status;
  }
  char sql[2048];
  snprintf(sql, sizeof sql,
           "WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?1>0 UNION ALL SELECT i+1 FROM n WHERE i<?1) %s",
           tool->fill);
  sqlite3_stmt* fill = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &fill, NULL) != SQLITE_OK ||
      sqlite3_bind_int64(fill, 1, rows) != SQLITE_OK || sqlite3_step(fill) != SQLITE_DONE) {
    int status = fail(db, path);
    sqlite3_finalize(fill);
    sqlite3_close(db);
    return status;
  }
  sqlite3_finalize(fill);
  if (sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) {
    int status = fail(db, path);
    sqlite3_close(db);
    return status;
  }
  if (sqlite3_close(db) != SQLITE_OK) return fail(db, path);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: make_rows DATA_HOME ROWS\n");
    return 2;
  }
  char* end = NULL;
  errno = 0;
  const long long rows = strtoll(argv[2], &end, 10);
  if (errno != 0 || end == argv[2] || *end != '\0' || rows < 0) {
    fprintf(stderr, "make_rows: ROWS must be a whole number, not %s\n", argv[2]);
    return 2;
  }
  if (make_folder(argv[1]) != 0) return 1;
  for (size_t i = 0; i < sizeof kTools / sizeof kTools[0]; ++i) {
    if (write_tool(argv[1], &kTools[i], rows) != 0) return 1;
  }
  return 0;
}
