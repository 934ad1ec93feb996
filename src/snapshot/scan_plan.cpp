#include "snapshot/scan_plan.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "snapshot/pass.h"
#include "snapshot/statement.h"

namespace tallowby::snapshot {

namespace {

using suite::Measure;

// The dashboard's check, an aggregate run on the doubtful rows alone (see `doubtful`).
// Its arguments: how many stored values follow the term, the term a sum adds, those
// stored values, then one condition per sum figure of the scan (true when the row is
// one that figure adds). A term that is a float and isn't finite, or a stored value
// that is a text or blob SQLite can't read as a number (the test SUM itself applies
// before adding it as whatever number its first characters spell), marks every figure
// whose condition holds; a stored value that isn't a number is also counted, for the
// reason given. It does no arithmetic on a figure. Its result packs both: bit i for
// sum figure i, and the count above kCheckCountShift.
constexpr const char* kCheckFunction = "tallowby_check";
constexpr int kCheckCountShift = 32;  // a table has far fewer sum figures than 32

struct CheckTotals {
  std::int64_t marked = 0;  // bit i: sum figure i met a value it can't be trusted with
  std::int64_t not_numbers = 0;
};

void check_step(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* totals = static_cast<CheckTotals*>(sqlite3_aggregate_context(context, sizeof(CheckTotals)));
  if (totals == nullptr) return sqlite3_result_error_nomem(context);
  const int stored = sqlite3_value_int(values[0]);
  bool not_number = false;
  bool not_finite = false;
  for (int i = 1; i <= 1 + stored && i < count; ++i) {
    const int type = sqlite3_value_numeric_type(values[i]);
    if (i > 1 && (type == SQLITE_TEXT || type == SQLITE_BLOB)) not_number = true;
    if (i == 1 && type == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(values[i]))) {
      not_finite = true;
    }
  }
  if (!not_number && !not_finite) return;
  if (not_number) ++totals->not_numbers;
  for (int i = 2 + stored, bit = 0; i < count && bit < kCheckCountShift; ++i, ++bit) {
    if (sqlite3_value_int(values[i]) != 0) totals->marked |= std::int64_t{1} << bit;
  }
}

void check_final(sqlite3_context* context) {
  auto* totals = static_cast<CheckTotals*>(sqlite3_aggregate_context(context, 0));
  const CheckTotals none;
  const CheckTotals& found = totals != nullptr ? *totals : none;
  sqlite3_result_int64(context, found.marked | (found.not_numbers << kCheckCountShift));
}

// The cheap first test that keeps the check to the rare doubtful row: with its
// affinity stripped by the unary +, every text and blob sorts above any number and
// every infinity lies outside the bounds (1e308, not the largest double, so that the
// literal can't round up to infinity), while a finite number up to 1e308 passes.
std::string doubtful(const std::string& value) {
  return "+(" + value + ") NOT BETWEEN -1e308 AND 1e308";
}

std::string figure_column(const suite::Figure& figure) {
  const std::string rows =
      figure.rows.empty() ? std::string() : " FILTER (WHERE " + std::string(figure.rows) + ")";
  switch (figure.measure) {
    case Measure::sum:
      return "COALESCE(SUM(" + std::string(figure.value) + ")" + rows + ",0)";
    case Measure::count:
      return "COUNT(*)" + rows;
    case Measure::oldest_days:
      return "CAST(julianday(:today) - julianday(MIN(" + std::string(figure.value) + ")" + rows +
             ") AS INTEGER)";
    default:
      break;
  }
  return {};
}

// One check column for all the sum figures of a scan (they all add the same term).
std::string check_column(const suite::ToolInfo& tool, std::span<const suite::Figure* const> sums) {
  const std::string term(sums.front()->value);
  const std::vector<std::string> stored = words(tool.summed);
  std::string gate = doubtful(term);
  std::string arguments = std::to_string(stored.size()) + "," + term;
  for (const std::string& value : stored) {
    if (term != value) gate += " OR " + doubtful(value);
    arguments += "," + value;
  }
  for (const suite::Figure* sum : sums) {
    arguments += sum->rows.empty() ? ",1" : ",(" + std::string(sum->rows) + ") IS 1";
  }
  return std::string(kCheckFunction) + "(" + arguments + ") FILTER (WHERE " + gate + ")";
}

}  // namespace

bool is_column(const suite::Figure& figure) {
  switch (figure.measure) {
    case Measure::sum:
    case Measure::count:
    case Measure::oldest_days:
      return figure.spans == suite::Spans::none && !in_pass(figure);
    default:
      return false;
  }
}

ScanPlan plan_scan(const suite::ToolInfo& tool, std::span<const suite::Figure* const> figures,
                   const std::string& pass) {
  ScanPlan plan;
  std::vector<std::string> columns;
  for (const suite::Figure* figure : figures) {
    plan.figures.push_back(figure);
    columns.push_back(figure_column(*figure));
    if (figure->measure == Measure::sum) plan.checked.push_back(figure);
  }
  if (!plan.checked.empty()) {
    plan.check = static_cast<int>(columns.size());
    columns.push_back(check_column(tool, plan.checked));
  }
  if (!pass.empty()) {
    plan.pass = static_cast<int>(columns.size());
    columns.push_back(pass);
  }
  plan.columns = static_cast<int>(columns.size());
  plan.sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) plan.sql += ", ";
    plan.sql += columns[i];
  }
  plan.sql += " FROM ";
  plan.sql += tool.table;
  return plan;
}

void add_check(sqlite3* connection) {
  sqlite3_create_function_v2(connection, kCheckFunction, -1,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             nullptr, &check_step, &check_final, nullptr);
}

CheckFound check_found(sqlite3_stmt* row, const ScanPlan& plan) {
  if (plan.check < 0) return {};
  const std::int64_t found = integer_column(row, plan.check);
  return {found & ((std::int64_t{1} << kCheckCountShift) - 1), found >> kCheckCountShift};
}

}  // namespace tallowby::snapshot
