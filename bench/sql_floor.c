/* sql_floor: the least a program can do to compute the dashboard's figures the way
 * tallowby-cli summary does, as the floor its time is compared against. Plain C on
 * SQLite: the same presence checks, the same databases opened with the same flags and
 * busy timeout, the same statements in the same order (the business-row pass over
 * invoice, expenses, quotes and inventory until a name is found, then one statement
 * per figure), nothing else. It prints the figures as one JSON object with the
 * snapshot's keys so the benchmark can check that both computed the same.
 *
 *     XDG_DATA_HOME=... sql_floor */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#define FIGURE_COUNT 11

static const char* const kBusinessRow =
    "SELECT COALESCE(name,''), COALESCE(currency,'USD') FROM business WHERE id=1";

struct statement {
  const char* field;
  int is_real;
  const char* sql;
};

struct tool {
  const char* key;
  const char* program; /* below the data home */
  const char* database;
  struct statement figures[4];
};

/* In the order the snapshot visits them in its figures pass. */
static const struct tool kTools[] = {
    {"expenses",
     "Tallowby Expenses/expenses",
     "com.tallowby.expenses/expenses.db",
     {{"expenses_month", 1,
       "SELECT COALESCE(SUM(amount),0) FROM expenses "
       "WHERE substr(expense_date,1,7)=strftime('%Y-%m','now','localtime')"}}},
    {"invoice",
     "Tallowby Invoice/invoice",
     "com.tallowby.invoice/invoices.db",
     {{"paid_month", 1,
       "SELECT COALESCE(SUM(total),0) FROM invoices "
       "WHERE status='paid' AND substr(paid_date,1,7)=strftime('%Y-%m','now','localtime')"},
      {"outstanding", 1, "SELECT COALESCE(SUM(total),0) FROM invoices WHERE status='sent'"},
      {"unpaid_count", 0, "SELECT COUNT(*) FROM invoices WHERE status='sent'"},
      {"overdue_count", 0,
       "SELECT COUNT(*) FROM invoices "
       "WHERE status='sent' AND due_date!='' AND due_date<date('now','localtime')"}}},
    {"quotes",
     "Tallowby Quotes/quotes",
     "com.tallowby.quotes/quotes.db",
     {{"open_quotes", 0, "SELECT COUNT(*) FROM quotes WHERE status='sent'"}}},
    {"inventory",
     "Tallowby Inventory/inventory",
     "com.tallowby.inventory/inventory.db",
     {{"low_count", 0,
       "SELECT COUNT(*) FROM inventory WHERE low_stock>0 AND quantity<=low_stock AND quantity>0"},
      {"out_count", 0, "SELECT COUNT(*) FROM inventory WHERE quantity<=0"},
      {"stock_value", 1, "SELECT COALESCE(SUM(quantity*unit_cost),0) FROM inventory"}}},
    {"crm",
     "Tallowby CRM/crm",
     "com.tallowby.crm/crm.db",
     {{"followups_due", 0,
       "SELECT COUNT(*) FROM customers "
       "WHERE next_action!='' AND next_action<=date('now','localtime')"},
      {"contacts", 0, "SELECT COUNT(*) FROM customers"}}},
};
#define TOOL_COUNT (sizeof kTools / sizeof kTools[0])

/* The name pass asks invoice, expenses, quotes, inventory: indexes into kTools. */
static const int kNameOrder[] = {1, 0, 2, 3};

static char g_home[4096];

/* The data home's file `below` into `out`; an empty text when it doesn't fit, which
 * names no file. */
static void path_of(char* out, size_t size, const char* below) {
  const int length = snprintf(out, size, "%s/%s", g_home, below);
  if (length < 0 || (size_t)length >= size) out[0] = '\0';
}

static sqlite3* open_db(const struct tool* tool) {
  char path[4096];
  struct stat metadata;
  path_of(path, sizeof path, tool->database);
  if (stat(path, &metadata) != 0 || !S_ISREG(metadata.st_mode)) return NULL;
  sqlite3* db = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, NULL) != SQLITE_OK) {
    sqlite3_close(db);
    return NULL;
  }
  if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) {
    sqlite3_close(db);
    return NULL;
  }
  return db;
}

static void print_text(const char* key, const char* text) {
  printf("\"%s\":\"", key);
  for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
    if (*c == '"' || *c == '\\') {
      printf("\\%c", *c);
    } else if (*c < 0x20) {
      printf("\\u%04x", *c);
    } else {
      putchar(*c);
    }
  }
  printf("\",");
}

int main(void) {
  const char* xdg = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  if (xdg != NULL && xdg[0] == '/') {
    snprintf(g_home, sizeof g_home, "%s", xdg);
  } else if (home != NULL && home[0] != '\0') {
    snprintf(g_home, sizeof g_home, "%s/.local/share", home);
  } else {
    fputs("unknown path\n", stderr);
    return 1;
  }

  int present[TOOL_COUNT];
  for (size_t i = 0; i < TOOL_COUNT; ++i) {
    char path[4096];
    struct stat metadata;
    path_of(path, sizeof path, kTools[i].program);
    present[i] = stat(path, &metadata) == 0;
  }

  char name[1024] = "";
  char currency[64] = "USD";
  for (size_t n = 0; n < sizeof kNameOrder / sizeof kNameOrder[0] && name[0] == '\0'; ++n) {
    sqlite3* db = open_db(&kTools[kNameOrder[n]]);
    if (db == NULL) continue;
    sqlite3_stmt* row = NULL;
    if (sqlite3_prepare_v2(db, kBusinessRow, -1, &row, NULL) == SQLITE_OK &&
        sqlite3_step(row) == SQLITE_ROW && sqlite3_column_type(row, 0) == SQLITE_TEXT &&
        sqlite3_column_type(row, 1) == SQLITE_TEXT) {
      const char* found_name = (const char*)sqlite3_column_text(row, 0);
      const char* found_currency = (const char*)sqlite3_column_text(row, 1);
      if (found_name[0] != '\0') snprintf(name, sizeof name, "%s", found_name);
      if (strcmp(currency, "USD") == 0 && found_currency[0] != '\0') {
        snprintf(currency, sizeof currency, "%s", found_currency);
      }
    }
    sqlite3_finalize(row);
    sqlite3_close(db);
  }

  double reals[TOOL_COUNT][4] = {{0}};
  sqlite3_int64 counts[TOOL_COUNT][4] = {{0}};
  for (size_t i = 0; i < TOOL_COUNT; ++i) {
    sqlite3* db = open_db(&kTools[i]);
    if (db == NULL) continue;
    for (int f = 0; f < 4 && kTools[i].figures[f].sql != NULL; ++f) {
      sqlite3_stmt* query = NULL;
      if (sqlite3_prepare_v2(db, kTools[i].figures[f].sql, -1, &query, NULL) == SQLITE_OK &&
          sqlite3_step(query) == SQLITE_ROW) {
        const int type = sqlite3_column_type(query, 0);
        if (kTools[i].figures[f].is_real) {
          if (type == SQLITE_INTEGER) reals[i][f] = (double)sqlite3_column_int64(query, 0);
          if (type == SQLITE_FLOAT) reals[i][f] = sqlite3_column_double(query, 0);
        } else if (type == SQLITE_INTEGER) {
          counts[i][f] = sqlite3_column_int64(query, 0);
        }
      }
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
  }

  putchar('{');
  print_text("business_name", name);
  print_text("currency", currency);
  for (size_t i = 0; i < TOOL_COUNT; ++i) {
    for (int f = 0; f < 4 && kTools[i].figures[f].sql != NULL; ++f) {
      if (kTools[i].figures[f].is_real) {
        printf("\"%s\":%.17g,", kTools[i].figures[f].field, reals[i][f]);
      } else {
        printf("\"%s\":%lld,", kTools[i].figures[f].field, (long long)counts[i][f]);
      }
    }
  }
  int installed = 0;
  for (size_t i = 0; i < TOOL_COUNT; ++i) {
    printf("\"has_%s\":%s,", kTools[i].key, present[i] ? "true" : "false");
    installed += present[i];
  }
  printf("\"installed_count\":%d}\n", installed);
  return 0;
}
