/* sql_floor: the least a program can do to compute the dashboard's figures the way
 * tallowby-cli summary does, as the floor its time is compared against. Plain C on
 * SQLite: the same presence checks, the same databases opened with the same flags and
 * busy timeout, each figure's own statement from the suite's table (the business-row
 * pass over the tools that keep one, in the table's order, until a name is found, then
 * one statement per figure, its date terms read from SQLite's clock once), nothing
 * else. It prints the figures as one JSON object with the
 * snapshot's keys so the benchmark can check that both computed the same.
 *
 *     XDG_DATA_HOME=... sql_floor */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "bench_tools.h" /* the suite's tools, generated from suite.json */

static const char* const kBusinessRow =
    "SELECT COALESCE(name,''), COALESCE(currency,'USD') FROM business WHERE id=1";

/* The snapshot's date terms, read from SQLite's clock once, as the snapshot does. */
static const char* const kTermNames[] = {":today",   ":month_0",  ":month_1",
                                         ":month_2", ":month_3",  ":month_4",
                                         ":month_5", ":week_end", ":through"};
#define TERM_COUNT (sizeof kTermNames / sizeof kTermNames[0])
static const char* const kTermsSql =
    "SELECT date('now','localtime'), strftime('%Y-%m','now','localtime'),"
    " strftime('%Y-%m','now','localtime','start of month','-1 months'),"
    " strftime('%Y-%m','now','localtime','start of month','-2 months'),"
    " strftime('%Y-%m','now','localtime','start of month','-3 months'),"
    " strftime('%Y-%m','now','localtime','start of month','-4 months'),"
    " strftime('%Y-%m','now','localtime','start of month','-5 months'),"
    " date('now','localtime','+7 days'),"
    " min(date('now','localtime','start of month','-1 months',"
    "          '+'||(CAST(strftime('%d','now','localtime') AS INTEGER)-1)||' days'),"
    "     date('now','localtime','start of month','-1 days'))";
static char g_terms[TERM_COUNT][16];

static int read_terms(void) {
  sqlite3* db = NULL;
  sqlite3_stmt* row = NULL;
  int ok = sqlite3_open(":memory:", &db) == SQLITE_OK &&
           sqlite3_prepare_v2(db, kTermsSql, -1, &row, NULL) == SQLITE_OK &&
           sqlite3_step(row) == SQLITE_ROW;
  for (size_t i = 0; ok && i < TERM_COUNT; ++i) {
    snprintf(g_terms[i], sizeof g_terms[i], "%s", (const char*)sqlite3_column_text(row, (int)i));
  }
  sqlite3_finalize(row);
  sqlite3_close(db);
  return ok;
}

/* Binds each date term a statement names. */
static void bind_terms(sqlite3_stmt* query) {
  for (int p = 1; p <= sqlite3_bind_parameter_count(query); ++p) {
    const char* name = sqlite3_bind_parameter_name(query, p);
    for (size_t i = 0; name != NULL && i < TERM_COUNT; ++i) {
      if (strcmp(name, kTermNames[i]) == 0) {
        sqlite3_bind_text(query, p, g_terms[i], -1, SQLITE_STATIC);
      }
    }
  }
}

static char g_home[4096];

/* The data home's file `below` into `out`; an empty text when it doesn't fit, which
 * names no file. */
static void path_of(char* out, size_t size, const char* below) {
  const int length = snprintf(out, size, "%s/%s", g_home, below);
  if (length < 0 || (size_t)length >= size) out[0] = '\0';
}

static sqlite3* open_db(const struct bench_tool* tool) {
  char below[1024];
  char path[4096];
  struct stat metadata;
  snprintf(below, sizeof below, "%s/%s", tool->folder, tool->database);
  path_of(path, sizeof path, below);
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

  if (!read_terms()) {
    fputs("cannot read the clock\n", stderr);
    return 1;
  }

  int present[BENCH_TOOL_COUNT];
  for (size_t i = 0; i < BENCH_TOOL_COUNT; ++i) {
    char path[4096];
    struct stat metadata;
    path_of(path, sizeof path, kBenchTools[i].program);
    present[i] = stat(path, &metadata) == 0;
  }

  /* The name pass: the tools that keep a business table, by their place in it. */
  char name[1024] = "";
  char currency[64] = "USD";
  for (int order = 1; order <= (int)BENCH_TOOL_COUNT && name[0] == '\0'; ++order) {
    for (size_t i = 0; i < BENCH_TOOL_COUNT; ++i) {
      if (kBenchTools[i].name_order != order) continue;
      sqlite3* db = open_db(&kBenchTools[i]);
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
  }

  static double reals[BENCH_TOOL_COUNT][16];
  static sqlite3_int64 counts[BENCH_TOOL_COUNT][16];
  for (size_t i = 0; i < BENCH_TOOL_COUNT; ++i) {
    sqlite3* db = open_db(&kBenchTools[i]);
    if (db == NULL) continue;
    for (int f = 0; f < kBenchTools[i].figure_count; ++f) {
      const struct bench_figure* figure = &kBenchTools[i].figures[f];
      sqlite3_stmt* query = NULL;
      if (sqlite3_prepare_v2(db, figure->sql, -1, &query, NULL) == SQLITE_OK) {
        bind_terms(query);
        if (sqlite3_step(query) == SQLITE_ROW) {
          const int type = sqlite3_column_type(query, 0);
          if (figure->is_real) {
            if (type == SQLITE_INTEGER) reals[i][f] = (double)sqlite3_column_int64(query, 0);
            if (type == SQLITE_FLOAT) reals[i][f] = sqlite3_column_double(query, 0);
          } else if (type == SQLITE_INTEGER) {
            counts[i][f] = sqlite3_column_int64(query, 0);
          }
        }
      }
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
  }

  putchar('{');
  print_text("business_name", name);
  print_text("currency", currency);
  for (size_t i = 0; i < BENCH_TOOL_COUNT; ++i) {
    for (int f = 0; f < kBenchTools[i].figure_count; ++f) {
      const struct bench_figure* figure = &kBenchTools[i].figures[f];
      if (figure->is_real) {
        printf("\"%s\":%.17g,", figure->field, reals[i][f]);
      } else {
        printf("\"%s\":%lld,", figure->field, (long long)counts[i][f]);
      }
    }
  }
  int installed = 0;
  for (size_t i = 0; i < BENCH_TOOL_COUNT; ++i) {
    printf("\"has_%s\":%s,", kBenchTools[i].key, present[i] ? "true" : "false");
    installed += present[i];
  }
  printf("\"installed_count\":%d}\n", installed);
  return 0;
}
