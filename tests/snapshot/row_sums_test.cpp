// The dashboard's own aggregate against SQLite's: the oldest value it keeps must be
// the one MIN keeps, type and bytes, under each collation a column can declare. Its
// sums are held to SUM by the dashboard's tests against the single statements.
#include "snapshot/row_sums.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "snapshot/sqlite_handles.h"

namespace tallowby::snapshot {
namespace {

// The dashboard's tests compare it with SQLite's own statements, and test the row
// sums only with a SQLite that adds as they do: the one every build links must be one.
TEST(RowSums, AddLikeTheSqliteEveryBuildLinks) {
  EXPECT_TRUE(row_sums_add_like_sqlite()) << sqlite3_libversion();
}

Connection memory_database() {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  return Connection(raw);
}

void run(sqlite3* connection, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error != nullptr ? error : "") << "\n"
      << sql;
}

// A value as SQLite gave it: its type, and its bytes or bits.
struct Seen {
  int type = SQLITE_NULL;
  std::string bytes;
  bool operator==(const Seen&) const = default;
};

Seen column_of(sqlite3* connection, const std::string& sql) {
  const Statement statement = prepare(connection, sql.c_str());
  EXPECT_TRUE(statement) << sqlite3_errmsg(connection) << "\n" << sql;
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return {};
  Seen seen;
  seen.type = sqlite3_column_type(statement.get(), 0);
  switch (seen.type) {
    case SQLITE_INTEGER:
      seen.bytes = std::to_string(sqlite3_column_int64(statement.get(), 0));
      break;
    case SQLITE_FLOAT:
      seen.bytes =
          std::to_string(std::bit_cast<std::uint64_t>(sqlite3_column_double(statement.get(), 0)));
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const void* data = seen.type == SQLITE_TEXT
                             ? static_cast<const void*>(sqlite3_column_text(statement.get(), 0))
                             : sqlite3_column_blob(statement.get(), 0);
      seen.bytes.assign(static_cast<const char*>(data),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0)));
      break;
    }
    default:
      break;
  }
  return seen;
}

TEST(RowSums, OldestIsWhatMinKeepsUnderEachCollation) {
  struct Case {
    const char* what;
    const char* collation;
    Collation ours;
    std::vector<std::string> values;  // SQL literals, inserted in this order
  };
  const std::vector<Case> cases = {
      {"numbers of both kinds, near where a double stops being exact",
       "BINARY",
       Collation::binary,
       {"9007199254740993", "9007199254740992.0", "9223372036854775807", "9.2233720368547758e18",
        "-9223372036854775808", "-9.2233720368547758e18", "NULL", "'0'"}},
      {"a float equal to an integer: the first stays",
       "BINARY",
       Collation::binary,
       {"5.0", "5", "'5'"}},
      {"numbers before texts before blobs",
       "BINARY",
       Collation::binary,
       {"X'00'", "'2026-11-01'", "'2026-11-01 '", "1e300", "NULL"}},
      {"texts, blobs and NULLs only",
       "BINARY",
       Collation::binary,
       {"X'3130'", "NULL", "'b'", "'B'", "'_'", "CAST(X'61006200' AS TEXT)"}},
      {"letters after '_' only when case is set aside",
       "NOCASE",
       Collation::nocase,
       {"'2026-11-01_x'", "'2026-11-01T09:00'", "'2026-11-01t09:00'"}},
      {"equal but for case: the first stays",
       "NOCASE",
       Collation::nocase,
       {"'ab'", "'AB'", "'Ab'", "'aB'"}},
      {"a NUL inside a text",
       "NOCASE",
       Collation::nocase,
       {"CAST(X'61006200' AS TEXT)", "CAST(X'61006100' AS TEXT)", "'a'", "CAST(X'4100' AS TEXT)"}},
      {"trailing spaces set aside",
       "RTRIM",
       Collation::rtrim,
       {"'2026-11-01 '", "'2026-11-01'", "'2026-11-01' || char(9) || '09:00'", "'2026-11-01  '"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Connection connection = memory_database();
    ASSERT_TRUE(register_row_sums(connection.get(), c.ours));
    run(connection.get(), std::string("CREATE TABLE t (v COLLATE ") + c.collation + ")");
    // Every prefix, so each value meets the oldest of those before it.
    for (const std::string& value : c.values) {
      run(connection.get(), "INSERT INTO t VALUES (" + value + ")");
      const Seen min = column_of(connection.get(), "SELECT MIN(v) FROM t");
      const Seen oldest = column_of(
          connection.get(), "SELECT tallowby_oldest(tallowby_row_sums(16, 0, 0, NULL, v)) FROM t");
      EXPECT_EQ(oldest, min) << "after " << value << ": type " << oldest.type << " '"
                             << oldest.bytes << "', MIN type " << min.type << " '" << min.bytes
                             << "'";
    }
  }
}

TEST(RowSums, DecodesOnlyItsOwnResults) {
  const Connection connection = memory_database();
  ASSERT_TRUE(register_row_sums(connection.get(), Collation::binary));
  const Statement statement = prepare(
      connection.get(),
      "SELECT tallowby_row_sums(1, 0, 2.5, NULL, NULL), zeroblob(200), X'00' FROM (SELECT 1)");
  ASSERT_TRUE(statement);
  ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
  const auto blob = [&](int column) {
    return decode_row_sums(sqlite3_column_blob(statement.get(), column),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), column)));
  };
  const std::optional<RowSums> sums = blob(0);
  ASSERT_TRUE(sums);
  EXPECT_EQ(sums->slots[0].sum, 2.5);
  EXPECT_EQ(sums->slots[0].rows, 1);
  EXPECT_FALSE(blob(1));
  EXPECT_FALSE(blob(2));
}

// Rows asked to go by month with no month start to place them would leave every month
// short; the result says so instead, and the dashboard reads the table with SQLite's own
// aggregates.
TEST(RowSums, MonthsWithoutTheirStartAreInexact) {
  const Connection connection = memory_database();
  ASSERT_TRUE(register_row_sums(connection.get(), Collation::binary));
  for (const char* start : {"NULL", "'2026-12-01'"}) {
    SCOPED_TRACE(start);
    const Statement statement =
        prepare(connection.get(), (std::string("SELECT tallowby_row_sums(8, ") + start +
                                   ", 2.5, '2026-12-05', NULL) FROM (SELECT 1)")
                                      .c_str());
    ASSERT_TRUE(statement);
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    const std::optional<RowSums> sums =
        decode_row_sums(sqlite3_column_blob(statement.get(), 0),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0)));
    ASSERT_TRUE(sums);
    EXPECT_TRUE(sums->inexact);
  }
}

}  // namespace
}  // namespace tallowby::snapshot
