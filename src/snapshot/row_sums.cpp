#include "snapshot/row_sums.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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
  bool named;            // `current` set from the first row's month start
  std::int64_t current;  // the current month as year * 12 + month - 1
  std::int64_t not_numbers;
  bool inexact;     // a figure can't be given as SQLite would: read it with SQLite's aggregates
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

// One row's value as SUM takes it: NULL, an integer, or any other value as a double
// (a text or blob as the number SQLite reads from it).
struct Term {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0.0;
};

Term term_of(sqlite3_value* value, int numeric_type) {
  Term term{numeric_type};
  if (numeric_type == SQLITE_INTEGER) {
    term.integer = sqlite3_value_int64(value);
  } else if (numeric_type != SQLITE_NULL) {
    term.real = sqlite3_value_double(value);
  }
  return term;
}

void add(Sum& sum, const Term& term, bool suspect) {
  ++sum.rows;
  if (suspect) sum.suspect = true;
  if (term.type == SQLITE_NULL) return;
  ++sum.values;
  if (term.type == SQLITE_INTEGER) {
    sum.real += static_cast<double>(term.integer);
    if (!sum.approx && !sum.overflow &&
        __builtin_add_overflow(sum.integer, term.integer, &sum.integer)) {
      sum.approx = sum.overflow = true;
    }
  } else {
    sum.real += term.real;
    sum.approx = true;
  }
}

// Adds a row to the slots its mask names.
void add_to_slots(State& state, std::int64_t mask, const Term& term, bool suspect) {
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if ((mask >> slot & 1) != 0) add(state.slots[slot], term, suspect);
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

// A month as one number, year * 12 + month - 1, so that k months back is k less.
std::int64_t month_number(std::int64_t year, std::int64_t month) {
  return year * 12 + month - 1;
}

// The month whose first second (local time, as Unix seconds) is `start`.
std::int64_t month_of_start(std::int64_t start) {
  using namespace std::chrono;
  constexpr std::int64_t kDay = 86400;
  const std::int64_t day = start / kDay - (start % kDay < 0 ? 1 : 0);
  const year_month_day date{sys_days{days{day}}};
  return month_number(static_cast<int>(date.year()), static_cast<unsigned>(date.month()));
}

// How many months back from `current` the text `date` falls, when its first seven
// bytes are a month's name as strftime('%Y-%m') writes it ("YYYY-MM", 01 to 12): the
// months whose names substr(date,1,7) equals. -1 for any other text.
int months_back(const unsigned char* date, std::int64_t current) {
  const auto digit = [date](int i) { return date[i] >= '0' && date[i] <= '9'; };
  if (!digit(0) || !digit(1) || !digit(2) || !digit(3) || date[4] != '-' || !digit(5) ||
      !digit(6)) {
    return -1;
  }
  const auto value = [date](int i) { return static_cast<std::int64_t>(date[i] - '0'); };
  const std::int64_t year = value(0) * 1000 + value(1) * 100 + value(2) * 10 + value(3);
  const std::int64_t month = value(5) * 10 + value(6);
  if (month < 1 || month > 12) return -1;
  const std::int64_t back = current - month_number(year, month);
  return back >= 0 && back < static_cast<std::int64_t>(kMonthSums) ? static_cast<int>(back) : -1;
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
    state->current = month_of_start(sqlite3_value_int64(values[kMonthStart]));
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
  const Term term = term_of(value, type);
  add_to_slots(*state, mask, term, suspect);
  // Without the month's start no row can be put in its month: the sums would be short.
  if ((mask & kByMonth) != 0 && !state->named) state->inexact = true;
  if ((mask & kByMonth) != 0 && sqlite3_value_type(values[kMonthDate]) == SQLITE_TEXT) {
    const unsigned char* date = sqlite3_value_text(values[kMonthDate]);
    if (date == nullptr) return sqlite3_result_error_nomem(context);
    if (state->named && sqlite3_value_bytes(values[kMonthDate]) >= 7) {
      if (const int back = months_back(date, state->current); back >= 0) {
        add(state->months[static_cast<std::size_t>(back)], term, suspect);
      }
    }
  }
  if ((mask & kOldest) != 0 && !consider_oldest(context, *state, values[kOldestValue])) {
    return sqlite3_result_error_nomem(context);
  }
}

// The product a*b as SQLite's * gives it for numbers: two integers multiply exactly
// unless that overflows, anything else as doubles; NULL for a NULL operand or a NaN.
Term product(sqlite3_value* a, int a_type, sqlite3_value* b, int b_type) {
  if (a_type == SQLITE_NULL || b_type == SQLITE_NULL) return {};
  if (a_type == SQLITE_INTEGER && b_type == SQLITE_INTEGER) {
    Term term{SQLITE_INTEGER};
    if (!__builtin_mul_overflow(sqlite3_value_int64(a), sqlite3_value_int64(b), &term.integer)) {
      return term;
    }
  }
  const double real = sqlite3_value_double(a) * sqlite3_value_double(b);
  if (std::isnan(real)) return {};
  return Term{SQLITE_FLOAT, 0, real};
}

// tallowby_row_products(mask, a, b): as tallowby_row_sums over the value a*b, checked
// against a and b, without the months or the oldest. A row where a or b is a text or
// blob makes the result inexact: SQLite reads such a value by rules of its own.
void row_products_step(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* state = static_cast<State*>(sqlite3_aggregate_context(context, sizeof(State)));
  if (state == nullptr) return sqlite3_result_error_nomem(context);
  if (count != 3) return sqlite3_result_error(context, "three arguments are needed", -1);
  const int a_type = sqlite3_value_type(values[1]);
  const int b_type = sqlite3_value_type(values[2]);
  const auto stored_number = [](int type) { return type != SQLITE_TEXT && type != SQLITE_BLOB; };
  if (!stored_number(a_type) || !stored_number(b_type)) {
    state->inexact = true;
    return;
  }
  if (sqlite3_value_type(values[0]) != SQLITE_INTEGER) return;
  const Term term = product(values[1], a_type, values[2], b_type);
  add_to_slots(*state, sqlite3_value_int64(values[0]), term,
               term.type == SQLITE_FLOAT && !std::isfinite(term.real));
}

void row_sums_final(sqlite3_context* context) {
  auto* state = static_cast<State*>(sqlite3_aggregate_context(context, 0));
  Header header{};
  header.magic = kMagic;
  if (state != nullptr) {
    for (std::size_t i = 0; i < kSlots; ++i) header.sums.slots[i] = total(state->slots[i]);
    for (std::size_t k = 0; k < kMonthSums; ++k) header.sums.months[k] = total(state->months[k]);
    header.sums.not_numbers = state->not_numbers;
    header.sums.inexact = state->inexact;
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
         sqlite3_create_function_v2(connection, kRowProductsFunction, 3, kFlags, nullptr, nullptr,
                                    &row_products_step, &row_sums_final, nullptr) == SQLITE_OK &&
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
