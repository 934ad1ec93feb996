/* The one-pass floor: what any exact dashboard of these tables without indexes must at
 * least do. It opens each tool's database as the hub does (read-only, the same lock
 * wait) and steps once through every value the figures need, with one plain
 * SELECT <columns> FROM <table> per table, reading each value as its type gives it.
 * It prints a checksum, so that no step can be left out. */
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "bench_tools.h"

int main(void) {
  const char* xdg = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  char folder[4096];
  if (xdg != NULL && xdg[0] == '/') {
    snprintf(folder, sizeof folder, "%s", xdg);
  } else if (home != NULL && home[0] != '\0') {
    snprintf(folder, sizeof folder, "%s/.local/share", home);
  } else {
    fputs("unknown path\n", stderr);
    return 1;
  }
  uint64_t checksum = 0;
  for (size_t i = 0; i < BENCH_TOOL_COUNT; ++i) {
    const struct bench_tool* tool = &kBenchTools[i];
    char path[8192];
    struct stat metadata;
    snprintf(path, sizeof path, "%s/%s/%s", folder, tool->folder, tool->database);
    if (stat(path, &metadata) != 0 || !S_ISREG(metadata.st_mode)) continue;
    sqlite3* db = NULL;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, NULL) !=
            SQLITE_OK ||
        sqlite3_busy_timeout(db, 5000) != SQLITE_OK) {
      sqlite3_close(db);
      continue;
    }
    char sql[1024] = "SELECT ";
    size_t at = strlen(sql);
    for (const char* c = tool->columns; *c != '\0' && at + 2 < sizeof sql; ++c) {
      sql[at++] = *c == ' ' ? ',' : *c;
    }
    snprintf(sql + at, sizeof sql - at, " FROM %s", tool->table);
    sqlite3_stmt* query = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &query, NULL) == SQLITE_OK) {
      const int columns = sqlite3_column_count(query);
      while (sqlite3_step(query) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
          switch (sqlite3_column_type(query, c)) {
            case SQLITE_INTEGER:
              checksum += (uint64_t)sqlite3_column_int64(query, c);
              break;
            case SQLITE_FLOAT:
              checksum += (uint64_t)(int64_t)sqlite3_column_double(query, c);
              break;
            case SQLITE_TEXT:
            case SQLITE_BLOB:
              checksum += (uint64_t)sqlite3_column_bytes(query, c);
              break;
            default:
              break;
          }
        }
      }
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
  }
  printf("%llu\n", (unsigned long long)checksum);
  return 0;
}
