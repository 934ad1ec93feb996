// The scan plan: a tool's figures read in one scan of its table, each aggregate seeing
// only its own rows through FILTER, in table order, so each gives what its statement
// alone gives on a table without indexes; and beside them one check aggregate that
// says which sums met a stored value that isn't a finite number (a sum of such values
// is still what SQLite gives, but no figure to trust).
#pragma once

#include <sqlite3.h>

#include <span>
#include <string>
#include <vector>

#include "suite/registry.h"

namespace tallowby::snapshot {

// Read in the scan of its tool's table (the others are made of figures read so).
bool is_scanned(const suite::Figure& figure);

// The columns of one scan of a table, and where each answer is in its row.
struct ScanPlan {
  std::string sql;
  std::vector<const suite::Figure*> figures;  // figure i is column i
  std::vector<const suite::Figure*> checked;  // the sum figures, in the order of the check's bits
  int check = -1;                             // the check's column
  int columns = 0;                            // how many columns `sql` gives
};

ScanPlan plan_scan(const suite::ToolInfo& tool, std::span<const suite::Figure* const> figures);

// A month_sums figure's own statement: the month's name in column 0, its sum in 1 and
// the check of its rows in 2.
ScanPlan plan_month_sums(const suite::ToolInfo& tool, const suite::Figure& figure);

// Makes the check aggregate known to `connection`, before a plan's scan is prepared.
void add_check(sqlite3* connection);

// What the check found, from its column of a scan's row.
struct CheckFound {
  std::int64_t marked = 0;       // bit i: the plan's checked figure i is not to be trusted
  std::int64_t not_numbers = 0;  // how many stored values weren't numbers
};
CheckFound check_found(sqlite3_stmt* row, const ScanPlan& plan);

}  // namespace tallowby::snapshot
