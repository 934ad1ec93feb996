// The snapshot's one clock: every date term its statements use, taken once from
// SQLite's clock (the local date, as the tools' own statements would read it) when the
// snapshot starts, and bound into every statement of every database, so that one
// snapshot never mixes two days or two months.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "snapshot/reader.h"

namespace tallowby::snapshot {

// The terms of one span of a period (suite/registry.h) and its days, for the words.
struct SpanTerms {
  std::string from;                         // YYYY-MM-DD
  std::string through;                      // YYYY-MM-DD
  std::string first;                        // YYYY-MM: its first month
  std::string end;                          // YYYY-MM: the month after its last
  std::optional<std::string> whole;         // its last whole month
  std::optional<std::string> part;          // its last month, counted through a day
  std::optional<std::string> part_through;  // that day
};

inline constexpr std::size_t kSpans = kPeriodNames.size() * 3;

struct Clock {
  std::string today;                        // YYYY-MM-DD
  std::array<std::string, kMonths> months;  // [k]: k months before this one, YYYY-MM
  std::string week_end;                     // today + 7 days: due soon is before it
  std::string through;                      // last day of last month's comparable span
  std::array<SpanTerms, kSpans> spans;      // [period * 3 + span], span 0 itself,
                                            // 1 the period before, 2 a year earlier
  std::vector<std::string> year_months;     // the year chart's, YYYY-MM, oldest first:
                                            // January two years back through this month
  std::string years_end;                    // the month after this one, YYYY-MM

  // The value of the statement parameter `name` (":today"), or nullptr.
  const std::string* term(std::string_view name) const;
};

// Every span of the periods for the local date `today` (YYYY-MM-DD). A period counts
// whole months: this month, quarter and year through the current month. The period
// before runs over the same days: the same month of it and the same day, clipped to
// that month's end, the last month counted through that day; on a period's last day,
// the whole period before. A year earlier is the same span a year back (29 February
// becomes 28 February; on a period's last day, the whole period a year back).
std::array<SpanTerms, kSpans> period_spans(const std::string& today);

// The year chart's months for the local date `today`: from January two years before
// its year through its month, oldest first (25 to 36 of them).
std::vector<std::string> chart_months(const std::string& today);

// The snapshot's clock from a connection of its own, before any database is opened.
Result<Clock> read_clock();

}  // namespace tallowby::snapshot
