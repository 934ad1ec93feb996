#include "snapshot/row_sums.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace tallowby::snapshot {

namespace {

// One sum as SQLite 3.40's SUM keeps it: every value added as a double, the integers
// also added exactly while they all are integers and don't overflow.
struct Sum {
  double real;
  std::int64_t integer;
  std::int64_t values;  // values added (NULL is not one)
  std::int64_t rows;    // rows that came, NULL or not
  bool overflow;
  bool approx;  // met a value that isn't an integer: the answer is `real`
  bool suspect;
};

// The aggregate's state, in the zeroed memory SQLite gives it (all zero is the
// start), so it holds nothing that needs a constructor. The oldest text or blob lives
// in sqlite3_malloc'd memory that the final call frees, which SQLite makes on every
// path, a statement stopped midway included.
struct State {
  Sum slots[kSlots];
  Sum months[kMonthSums];
  char names[kMonthSums][7];  // "YYYY-MM" of month k back
  bool named;                 // names set from the first row's month start
  bool month_has_name[kMonthSums];
  std::int64_t not_numbers;
  int oldest_type;  // 0 while there is none, else SQLite's type code
  std::int64_t oldest_integer;
  double oldest_real;
  unsigned char* oldest_bytes;
  int oldest_length;
  int oldest_capacity;
};
static_assert(std::is_trivially_copyable_v<State> && std::is_trivially_destructible_v<State>);

// The result blob: this header, then the oldest text's or blob's bytes.
constexpr std::uint32_t kMagic = 0x7461'6c31;  // "tal1": made by this program's aggregate
struct Header {
  std::uint32_t magic;
  int oldest_type;
  std::int64_t oldest_integer;
  double oldest_real;
  std::int64_t oldest_length;
  RowSums sums;
};
static_assert(std::is_trivially_copyable_v<Header>);

void add(Sum& sum, sqlite3_value* value, int type, bool suspect) {
  ++sum.rows;
  if (suspect) sum.suspect = true;
  if (type == SQLITE_NULL) return;
  ++sum.values;
  if (type == SQLITE_INTEGER) {
    const std::int64_t term = sqlite3_value_int64(value);
    sum.real += static_cast<double>(term);
    if (!sum.approx && !sum.overflow && __builtin_add_overflow(sum.integer, term, &sum.integer)) {
      sum.approx = sum.overflow = true;
    }
  } else {
    // A text or blob is added as the number SQLite reads from it, as SUM does.
    sum.real += sqlite3_value_double(value);
    sum.approx = true;
  }
}

SumTotal total(const Sum& sum) {
  SumTotal t;
  t.rows = sum.rows;
  t.overflow = sum.overflow;
  t.suspect = sum.suspect;
  if (sum.values > 0) t.sum = sum.approx ? sum.real : static_cast<double>(sum.integer);
  // SQLite gives NULL for a NaN (infinities of both signs added), which COALESCE reads
  // as 0.
  if (std::isnan(t.sum)) t.sum = 0.0;
  return t;
}

// Month k back from the month whose first second (local time, as Unix seconds) is
// `start`, named as strftime('%Y-%m') names it, for the years it writes as four digits.
void name_months(State& state, std::int64_t start) {
  using namespace std::chrono;
  constexpr std::int64_t kDay = 86400;
  const std::int64_t day = start / kDay - (start % kDay < 0 ? 1 : 0);
  const year_month_day date{sys_days{days{day}}};
  const year_month first = date.year() / date.month();
  for (std::size_t k = 0; k < kMonthSums; ++k) {
    const year_month back = first - months{static_cast<int>(k)};
    const int y = static_cast<int>(back.year());
    if (y < 0 || y > 9999) continue;
    char name[8];
    std::snprintf(name, sizeof name, "%04d-%02u", y, static_cast<unsigned>(back.month()));
    std::memcpy(state.names[k], name, 7);
    state.month_has_name[k] = true;
  }
}

// Compares two texts as the collation does (SQLite's own three, on UTF-8).
int compare_texts(Collation collation, const unsigned char* a, int a_length, const unsigned char* b,
                  int b_length) {
  if (collation == Collation::rtrim) {
    while (a_length > 0 && a[a_length - 1] == ' ') --a_length;
    while (b_length > 0 && b[b_length - 1] == ' ') --b_length;
  }
  const int shorter = std::min(a_length, b_length);
  int order = 0;
  if (collation == Collation::nocase) {
    order = sqlite3_strnicmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                             shorter);
  } else if (shorter > 0) {
    order = std::memcmp(a, b, static_cast<std::size_t>(shorter));
  }
  return order != 0 ? order : a_length - b_length;
}

// Orders an integer and a float exactly, as SQLite does.
int compare_integer_real(std::int64_t i, double r) {
  if (r < -9223372036854775808.0) return 1;
  if (r >= 9223372036854775808.0) return -1;
  const auto y = static_cast<std::int64_t>(r);
  if (i != y) return i < y ? -1 : 1;
  const auto s = static_cast<double>(i);
  if (s != r) return s < r ? -1 : 1;
  return 0;
}

// Orders a value against the oldest so far, as MIN compares by the column's collation:
// numbers by value, then texts, then blobs. NULL never comes here.
int compare_with_oldest(const State& state, sqlite3_value* value, int type, Collation collation,
                        const unsigned char* bytes, int length) {
  const bool number = type == SQLITE_INTEGER || type == SQLITE_FLOAT;
  const bool oldest_number =
      state.oldest_type == SQLITE_INTEGER || state.oldest_type == SQLITE_FLOAT;
  if (number && oldest_number) {
    if (type == SQLITE_INTEGER && state.oldest_type == SQLITE_INTEGER) {
      const std::int64_t v = sqlite3_value_int64(value);
      return v < state.oldest_integer ? -1 : v > state.oldest_integer ? 1 : 0;
    }
    if (type == SQLITE_FLOAT && state.oldest_type == SQLITE_FLOAT) {
      const double v = sqlite3_value_double(value);
      return v < state.oldest_real ? -1 : v > state.oldest_real ? 1 : 0;
    }
    if (type == SQLITE_INTEGER) {
      return compare_integer_real(sqlite3_value_int64(value), state.oldest_real);
    }
    return -compare_integer_real(state.oldest_integer, sqlite3_value_double(value));
  }
  const auto rank = [](int t) { return t == SQLITE_TEXT ? 1 : t == SQLITE_BLOB ? 2 : 0; };
  if (rank(type) != rank(state.oldest_type)) return rank(type) < rank(state.oldest_type) ? -1 : 1;
  if (type == SQLITE_TEXT) {
    return compare_texts(collation, bytes, length, state.oldest_bytes, state.oldest_length);
  }
  const int shorter = std::min(length, state.oldest_length);
  const int order = shorter > 0 ? std::memcmp(bytes, state.oldest_bytes, shorter) : 0;
  return order != 0 ? order : length - state.oldest_length;
}

// Keeps `value` when it is older than the oldest so far; the first of equals stays,
// as MIN keeps it. Gives false when out of memory.
bool consider_oldest(sqlite3_context* context, State& state, sqlite3_value* value) {
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return true;
  const unsigned char* bytes = nullptr;
  int length = 0;
  if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
    bytes = type == SQLITE_TEXT ? sqlite3_value_text(value)
                                : static_cast<const unsigned char*>(sqlite3_value_blob(value));
    length = sqlite3_value_bytes(value);
    if (bytes == nullptr && length > 0) return false;
  }
  const auto collation =
      static_cast<Collation>(reinterpret_cast<std::intptr_t>(sqlite3_user_data(context)));
  if (state.oldest_type != 0 &&
      compare_with_oldest(state, value, type, collation, bytes, length) >= 0) {
    return true;
  }
  if (bytes != nullptr) {
    // One byte more than the value, so a text stays terminated for sqlite3_strnicmp.
    if (length + 1 > state.oldest_capacity) {
      const int capacity = std::max(length + 1, 32);
      void* grown = sqlite3_realloc(state.oldest_bytes, capacity);
      if (grown == nullptr) return false;
      state.oldest_bytes = static_cast<unsigned char*>(grown);
      state.oldest_capacity = capacity;
    }
    if (length > 0) std::memcpy(state.oldest_bytes, bytes, static_cast<std::size_t>(length));
    state.oldest_bytes[length] = 0;
  }
  state.oldest_type = type;
  state.oldest_length = length;
  if (type == SQLITE_INTEGER) state.oldest_integer = sqlite3_value_int64(value);
  if (type == SQLITE_FLOAT) state.oldest_real = sqlite3_value_double(value);
  return true;
}

constexpr int kMask = 0;
constexpr int kMonthStart = 1;
constexpr int kValue = 2;
constexpr int kMonthDate = 3;
constexpr int kOldestValue = 4;
constexpr int kFirstChecked = 5;

void row_sums_step(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* state = static_cast<State*>(sqlite3_aggregate_context(context, sizeof(State)));
  if (state == nullptr) return sqlite3_result_error_nomem(context);
  if (count < kFirstChecked) return sqlite3_result_error(context, "too few arguments", -1);

  if (!state->named && sqlite3_value_type(values[kMonthStart]) == SQLITE_INTEGER) {
    name_months(*state, sqlite3_value_int64(values[kMonthStart]));
    state->named = true;
  }
  sqlite3_value* value = values[kValue];
  const int type = sqlite3_value_numeric_type(value);
  bool not_number = false;
  if (count == kFirstChecked) {
    not_number = type == SQLITE_TEXT || type == SQLITE_BLOB;
  } else {
    for (int i = kFirstChecked; i < count; ++i) {
      const int checked = sqlite3_value_numeric_type(values[i]);
      if (checked == SQLITE_TEXT || checked == SQLITE_BLOB) not_number = true;
    }
  }
  if (not_number) ++state->not_numbers;
  const bool suspect =
      not_number || (type == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(value)));

  if (sqlite3_value_type(values[kMask]) != SQLITE_INTEGER) return;
  const std::int64_t mask = sqlite3_value_int64(values[kMask]);
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if ((mask >> slot & 1) != 0) add(state->slots[slot], value, type, suspect);
  }
  if ((mask & kByMonth) != 0 && sqlite3_value_type(values[kMonthDate]) == SQLITE_TEXT) {
    const unsigned char* date = sqlite3_value_text(values[kMonthDate]);
    if (date == nullptr) return sqlite3_result_error_nomem(context);
    if (sqlite3_value_bytes(values[kMonthDate]) >= 7) {
      for (std::size_t k = 0; k < kMonthSums; ++k) {
        if (state->month_has_name[k] && std::memcmp(date, state->names[k], 7) == 0) {
          add(state->months[k], value, type, suspect);
          break;
        }
      }
    }
  }
  if ((mask & kOldest) != 0 && !consider_oldest(context, *state, values[kOldestValue])) {
    return sqlite3_result_error_nomem(context);
  }
}

void row_sums_final(sqlite3_context* context) {
  auto* state = static_cast<State*>(sqlite3_aggregate_context(context, 0));
  Header header{};
  header.magic = kMagic;
  if (state != nullptr) {
    for (std::size_t i = 0; i < kSlots; ++i) header.sums.slots[i] = total(state->slots[i]);
    for (std::size_t k = 0; k < kMonthSums; ++k) header.sums.months[k] = total(state->months[k]);
    header.sums.not_numbers = state->not_numbers;
    header.oldest_type = state->oldest_type;
    header.oldest_integer = state->oldest_integer;
    header.oldest_real = state->oldest_real;
    header.oldest_length = state->oldest_length;
  }
  const std::size_t tail = state != nullptr && state->oldest_bytes != nullptr
                               ? static_cast<std::size_t>(state->oldest_length)
                               : 0;
  auto* blob = static_cast<unsigned char*>(sqlite3_malloc64(sizeof header + tail));
  if (blob == nullptr) {
    if (state != nullptr) sqlite3_free(state->oldest_bytes);
    return sqlite3_result_error_nomem(context);
  }
  std::memcpy(blob, &header, sizeof header);
  if (tail > 0) std::memcpy(blob + sizeof header, state->oldest_bytes, tail);
  if (state != nullptr) sqlite3_free(state->oldest_bytes);
  sqlite3_result_blob64(context, blob, sizeof header + tail, sqlite3_free);
}

std::optional<Header> decode_header(const void* blob, std::size_t bytes) {
  if (blob == nullptr || bytes < sizeof(Header)) return std::nullopt;
  Header header;
  std::memcpy(&header, blob, sizeof header);
  if (header.magic != kMagic || header.oldest_length < 0 ||
      bytes - sizeof header != static_cast<std::size_t>(header.oldest_length)) {
    return std::nullopt;
  }
  return header;
}

void oldest_value(sqlite3_context* context, int count, sqlite3_value** values) {
  if (count != 1 || sqlite3_value_type(values[0]) != SQLITE_BLOB)
    return sqlite3_result_null(context);
  const void* blob = sqlite3_value_blob(values[0]);
  const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
  const std::optional<Header> header = decode_header(blob, bytes);
  if (!header) return sqlite3_result_null(context);
  const auto* tail = static_cast<const unsigned char*>(blob) + sizeof(Header);
  switch (header->oldest_type) {
    case SQLITE_INTEGER:
      return sqlite3_result_int64(context, header->oldest_integer);
    case SQLITE_FLOAT:
      return sqlite3_result_double(context, header->oldest_real);
    case SQLITE_TEXT:
      return sqlite3_result_text64(context, reinterpret_cast<const char*>(tail),
                                   static_cast<sqlite3_uint64>(header->oldest_length),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    case SQLITE_BLOB:
      return sqlite3_result_blob64(
          context, tail, static_cast<sqlite3_uint64>(header->oldest_length), SQLITE_TRANSIENT);
    default:
      return sqlite3_result_null(context);
  }
}

}  // namespace

std::optional<Collation> collation_named(std::string_view name) {
  const auto is = [name](std::string_view own) {
    return name.size() == own.size() &&
           sqlite3_strnicmp(name.data(), own.data(), static_cast<int>(own.size())) == 0;
  };
  if (is("BINARY")) return Collation::binary;
  if (is("NOCASE")) return Collation::nocase;
  if (is("RTRIM")) return Collation::rtrim;
  return std::nullopt;
}

bool register_row_sums(sqlite3* connection, Collation oldest_collation) {
  // Deterministic, so SQLite computes a repeated call once; direct-only, so a view,
  // trigger or default in the file can never call them.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
  void* collation = reinterpret_cast<void*>(static_cast<std::intptr_t>(oldest_collation));
  return sqlite3_create_function_v2(connection, kRowSumsFunction, -1, kFlags, collation, nullptr,
                                    &row_sums_step, &row_sums_final, nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(connection, kOldestFunction, 1, kFlags, nullptr, &oldest_value,
                                    nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<RowSums> decode_row_sums(const void* blob, std::size_t bytes) {
  const std::optional<Header> header = decode_header(blob, bytes);
  if (!header) return std::nullopt;
  return header->sums;
}

bool row_sums_add_like_sqlite() {
  const int version = sqlite3_libversion_number();
  return version >= 3030000 && version < 3043000;
}

}  // namespace tallowby::snapshot
