// The scan plan: one scan of a tool's table. Its figures that have one value over their
// rows are columns of their own, each seeing only its rows through FILTER, in table
// order, so each gives what its statement alone gives on a table without indexes;
// beside them one check aggregate says which of those sums met a stored value that
// isn't a finite number (a sum of such values is still what SQLite gives, but no figure
// to trust); and the pass (pass.h) reads every dated figure in the same scan.
#pragma once

#include <sqlite3.h>

#include <span>
#include <string>
#include <vector>

#include "suite/figures.h"
#include "suite/registry.h"

namespace tallowby::snapshot {

// A column of its own in the scan of its tool's table.
bool is_column(const suite::Figure& figure);

// The columns of one scan of a table, and where each answer is in its row.
struct ScanPlan {
  std::string sql;
  std::vector<const suite::Figure*> figures;  // figure i is column i
  std::vector<const suite::Figure*> checked;  // the sum figures, in the order of the check's bits
  int check = -1;                             // the check's column
  int pass = -1;                              // the pass's column
  int columns = 0;                            // how many columns `sql` gives
};

// `figures` are columns of their own; `pass`, when not empty, the pass's column.
ScanPlan plan_scan(const suite::ToolInfo& tool, std::span<const suite::Figure* const> figures,
                   const std::string& pass = {});

// Makes the check aggregate known to `connection`, before a plan's scan is prepared.
void add_check(sqlite3* connection);

// What the check found, from its column of a scan's row.
struct CheckFound {
  std::int64_t marked = 0;       // bit i: the plan's checked figure i is not to be trusted
  std::int64_t not_numbers = 0;  // how many stored values weren't numbers
};
CheckFound check_found(sqlite3_stmt* row, const ScanPlan& plan);

}  // namespace tallowby::snapshot
