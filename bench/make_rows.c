/* make_rows: writes every tool's database of the suite's table into DATA_HOME with
 * ROWS rows in each tool's main table, for timing the snapshot. Rows are spread over the past year
 * and the months around today, so every figure of the dashboard counts a share of them. Each
 * database is filled by one INSERT ... SELECT over a counting CTE inside one transaction, so 10^6
 * rows take seconds, not minutes.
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

#include "bench_tools.h" /* the suite's tools, generated from suite.json */

/* The rows of the tools this program knows; where each tool's file lives, and whether
 * it keeps a business row, come from the suite's table. */
struct rows {
  const char* key;
  const char* schema;
  const char* fill; /* ?1 is the row count */
};

static const struct rows kRows[] = {
    {"expenses",
     "CREATE TABLE expenses (id INTEGER PRIMARY KEY, expense_date TEXT NOT NULL,"
     " category TEXT NOT NULL, description TEXT NOT NULL, vendor TEXT NOT NULL DEFAULT '',"
     " amount REAL NOT NULL);",
     "INSERT INTO expenses (expense_date, category, description, vendor, amount)"
     " SELECT date('now','localtime',-(i%400)||' days'),"
     " CASE i%4 WHEN 0 THEN 'Rent' WHEN 1 THEN 'Ingredients' WHEN 2 THEN 'Fuel'"
     " ELSE 'Packaging' END, 'Expense number '||i, 'Vendor '||(i%37), (i%9973)/100.0+1"
     " FROM n"},
    {"invoice",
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
    {"quotes",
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
    {"inventory",
     "CREATE TABLE inventory (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
     " sku TEXT NOT NULL DEFAULT '', quantity INTEGER NOT NULL DEFAULT 0,"
     " low_stock INTEGER NOT NULL DEFAULT 0, unit_cost REAL NOT NULL DEFAULT 0);",
     "INSERT INTO inventory (name, sku, quantity, low_stock, unit_cost)"
     " SELECT 'Item '||i, 'SKU-'||i, (i%50)-3, i%10, (i%2999)/100.0+0.5"
     " FROM n"},
    {"crm",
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

/* A tool this program has no rows for gets its table with the columns its figures
 * read: each summed value a number, each *date column a date around today, anything
 * else one of four words. Its figures then count a share of the rows too. */
static void generic_rows(const struct bench_tool* tool, char* schema, size_t schema_size,
                         char* fill, size_t fill_size) {
  char names[1024] = "";
  char values[2048] = "";
  char columns[1024];
  snprintf(columns, sizeof columns, "%s", tool->columns);
  for (char* column = strtok(columns, " "); column != NULL; column = strtok(NULL, " ")) {
    char summed[1024];
    int is_summed = 0;
    snprintf(summed, sizeof summed, "%s", tool->summed);
    for (char* word = summed; *word != '\0';) {
      size_t length = strcspn(word, " ");
      if (length == strlen(column) && strncmp(word, column, length) == 0) is_summed = 1;
      word += length + (word[length] == ' ');
    }
    const size_t length = strlen(column);
    const int is_date = length >= 4 && strcmp(column + length - 4, "date") == 0;
    snprintf(names + strlen(names), sizeof names - strlen(names), ", %s", column);
    snprintf(values + strlen(values), sizeof values - strlen(values), ", %s",
             is_summed ? "(i%9973)/100.0+1"
             : is_date ? "date('now','localtime',-(i%400)||' days')"
                       : "CASE i%4 WHEN 0 THEN 'sent' WHEN 1 THEN 'paid' WHEN 2 THEN 'open'"
                         " ELSE 'draft' END");
  }
  snprintf(schema, schema_size, "CREATE TABLE %s (id INTEGER PRIMARY KEY%s);", tool->table, names);
  snprintf(fill, fill_size, "INSERT INTO %s (id%s) SELECT i%s FROM n", tool->table, names, values);
}

static int write_tool(const char* home, const struct bench_tool* tool, sqlite3_int64 rows) {
  char folder[4096];
  char path[4096];
  char generic_schema[4096];
  char generic_fill[4096];
  const char* schema = NULL;
  const char* fill_sql = NULL;
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
    if (strcmp(kRows[i].key, tool->key) == 0) {
      schema = kRows[i].schema;
      fill_sql = kRows[i].fill;
    }
  }
  if (schema == NULL) {
    generic_rows(tool, generic_schema, sizeof generic_schema, generic_fill, sizeof generic_fill);
    schema = generic_schema;
    fill_sql = generic_fill;
  }
  const int folder_length = snprintf(folder, sizeof folder, "%s/%s", home, tool->folder);
  const int path_length = snprintf(path, sizeof path, "%s/%s", folder, tool->database);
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
      sqlite3_exec(db, schema, NULL, NULL, NULL) != SQLITE_OK) {
    int status = fail(db, path);
    sqlite3_close(db);
    return status;
  }
  if (tool->name_order > 0 &&
      sqlite3_exec(db,
                   "CREATE TABLE business (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '',"
                   " currency TEXT NOT NULL DEFAULT 'USD');"
                   "INSERT INTO business VALUES (1, 'Bench Bakery', 'USD');",
                   NULL, NULL, NULL) != SQLITE_OK) {
    int status = fail(db, path);
    sqlite3_close(db);
    return status;
  }
  char sql[8192];
  snprintf(sql, sizeof sql,
           "WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?1>0 UNION ALL SELECT i+1 FROM n WHERE i<?1) %s",
           fill_sql);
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
  for (size_t i = 0; i < BENCH_TOOL_COUNT; ++i) {
    if (write_tool(argv[1], &kBenchTools[i], rows) != 0) return 1;
  }
  return 0;
}
