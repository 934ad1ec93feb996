// Reads the tools' SQLite databases, read-only, into a Summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/result.h"
#include "snapshot/summary.h"

namespace tallowby::snapshot {

// The whole snapshot; fails only with the data-folder texts ("unknown path",
// "no roaming dir").
Result<Summary> get_summary();

}  // namespace tallowby::snapshot
