// The snapshot's one clock: every date term its statements use, taken once from
// SQLite's clock (the local date, as the tools' own statements would read it) when the
// snapshot starts, and bound into every statement of every database, so that one
// snapshot never mixes two days or two months.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"
#include "snapshot/reader.h"

namespace tallowby::snapshot {

struct Clock {
  std::string today;                        // YYYY-MM-DD
  std::array<std::string, kMonths> months;  // [k]: k months before this one, YYYY-MM
  std::string week_end;                     // today + 7 days: due soon is before it
  std::string through;                      // last day of last month's comparable span

  // The value of the statement parameter `name` (":today"), or nullptr.
  const std::string* term(std::string_view name) const;
};

// The snapshot's clock from a connection of its own, before any database is opened.
Result<Clock> read_clock();

}  // namespace tallowby::snapshot
