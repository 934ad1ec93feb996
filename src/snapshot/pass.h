// The one pass: every dated figure of a tool, in every span of the calendar, read by one
// aggregate of the hub's own in the same scan of the tool's table as its other figures.
// The aggregate is handed, per row, the few values its figures need (whether the row is
// one a figure reads, its date's first ten characters, the due date's place among the
// calendar's edges, the value a sum adds) and places the row in its spans by the
// calendar's sorted edges, so the scan's cost does not grow with the number of spans.
//
// Each value is what its own statement gives when run alone on a table without indexes
// (suite/figures.h): a sum adds its rows in table order as SQLite's SUM does (integers
// as integers until a float comes, an integer overflow an error of that figure alone,
// a float for any float), a count counts, an earliest date reads MIN(date(value)).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "snapshot/calendar.h"
#include "suite/figures.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

// Read in a tool's pass rather than as a column of its own: every dated figure, and a
// sum of a stored value or a count over all the rows (so that the rows' condition is
// asked once a row); an age, and a sum of what is worked out of several values, are
// columns of their own.
bool in_pass(const suite::Figure& figure);

// What the pass found for one span of one figure.
struct PassValue {
  double real = 0.0;               // a sum
  std::int64_t integer = 0;        // a count, or the days late
  std::optional<std::string> day;  // an earliest date
  bool overflow = false;           // an integer sum overflowed: no value
  bool untrusted = false;          // a sum met a stored value that isn't a finite number
  bool null = false;               // an age of no rows, or of a date SQLite can't read
};

class Pass {
 public:
  // `figures` are of one tool; every value their sums add is a stored value of its
  // table (the tool's `summed`), so that the stored value checked is the one added.
  Pass(std::span<const suite::Figure* const> figures, const Calendar& calendar);
  ~Pass();
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  // The aggregate's call, a column of the tool's scan.
  const std::string& column() const { return column_; }

  // Makes the aggregate known to `connection` for this pass, before the scan is
  // prepared. It may be used in no view or trigger of the database.
  void add_to(sqlite3* connection);

  // After the scan: per figure (in the order given), one value per span.
  const std::vector<const suite::Figure*>& figures() const;
  std::vector<PassValue> values(std::size_t figure) const;
  // How many rows held a stored value that a sum adds and that isn't a number.
  std::int64_t not_numbers() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::string column_;
};

}  // namespace tallowby::snapshot
