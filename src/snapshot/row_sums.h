// The dashboard's own aggregate: every figure of a table from one call per row.
//
// Each figure the dashboard adds is defined by a statement of its own (`SELECT
// COALESCE(SUM(value),0) FROM table WHERE condition`, a COUNT(*), or the oldest date
// as MIN), and must equal what that statement gives, bit for bit. Read as one
// aggregate per figure, every row pays for every figure's condition; this aggregate
// takes instead, per row, a mask that one CASE of the figures' own conditions gives,
// and adds the row's value to each sum the mask names, in table order, exactly as
// SQLite's SUM would.
//
//     tallowby_row_sums(mask, month_start, value, month_date, oldest, checked...)
//
//   mask         an integer: bit i (i < kSlots) adds `value` to slot i and counts the
//                row there; kByMonth adds it to the month `month_date` falls in;
//                kOldest makes `oldest` a candidate for the oldest value. Anything but
//                an integer adds nothing.
//   month_start  the first second of the current local month, in the Unix seconds of
//                local time (unixepoch('now','localtime','start of month')): month k
//                back (k = 0 to kMonths-1) holds the rows whose `month_date` is a text
//                that starts with that month's "YYYY-MM", as substr(date,1,7)
//                compared with strftime('%Y-%m', ...) does.
//   checked      the stored values `value` is made of; none when `value` is itself one.
//                A row where one is a text or blob SQLite can't read as a number
//                (which SUM adds as whatever number its first characters spell), or
//                whose `value` is a float that isn't finite, is counted, and marks
//                every sum it goes into as suspect.
//
//     tallowby_row_products(mask, a, b)
//
// does the same for the value a*b, as SQLite's * multiplies numbers, checked against
// a and b, without months or oldest. A row where a or b is a text or blob, which
// SQLite reads by rules of its own, makes the result `inexact`.
//
// The result is a blob for decode_row_sums. tallowby_oldest(blob) gives the oldest
// value back, with its type, for SQLite's own date functions to read.
//
// Only integers pass between the statement and the aggregate besides the row's
// values: SQLite computes a constant argument once but copies a text into every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct sqlite3;

namespace tallowby::snapshot {

inline constexpr const char* kRowSumsFunction = "tallowby_row_sums";
inline constexpr const char* kRowProductsFunction = "tallowby_row_products";
inline constexpr const char* kOldestFunction = "tallowby_oldest";

inline constexpr std::size_t kSlots = 3;
inline constexpr std::int64_t kByMonth = std::int64_t{1} << kSlots;
inline constexpr std::int64_t kOldest = kByMonth << 1;
inline constexpr std::size_t kMonthSums = 6;  // the current month and five back

// How the oldest value's texts compare: as the column's declared collation, one of
// SQLite's own three.
enum class Collation { binary, nocase, rtrim };

// The collation SQLite names `name` (case aside); nullopt for any other.
std::optional<Collation> collation_named(std::string_view name);

struct SumTotal {
  double sum = 0.0;       // what COALESCE(SUM(value),0) gives, read as a float
  std::int64_t rows = 0;  // what COUNT(*) gives over the same rows
  bool overflow = false;  // SUM fails instead ("integer overflow")
  bool suspect = false;   // took a value that isn't a number, or isn't finite
};

struct RowSums {
  std::array<SumTotal, kSlots> slots;
  std::array<SumTotal, kMonthSums> months;  // k months back: [0] is the current month
  std::int64_t not_numbers = 0;             // rows with a checked value that isn't a number
  // A product met a text or blob, or a row's month was asked for without the month's
  // start: read the table with SQLite's aggregates instead.
  bool inexact = false;
};

// Registers the three functions on `connection`, for the hub's own statements only (never
// the file's schema), comparing the oldest texts as `oldest_collation`.
bool register_row_sums(sqlite3* connection, Collation oldest_collation);

// The aggregate's result; nullopt for any blob it did not make.
std::optional<RowSums> decode_row_sums(const void* blob, std::size_t bytes);

// Whether the SQLite this program runs with adds as the aggregate does: a double
// sum in table order beside an exact integer one. SQLite 3.43 changed SUM to a
// compensated sum, and with such a version the dashboard reads each figure with
// SQLite's own SUM instead.
bool row_sums_add_like_sqlite();

}  // namespace tallowby::snapshot
