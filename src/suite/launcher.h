#pragma once

#include <string>

#include "base/result.h"

namespace tallowby::suite {

// Starts an installed tool as an independent process. Fails with "unknown tool",
// "not_installed", or the system's error text when the start itself fails.
Result<void> open_tool(const std::string& key);

}  // namespace tallowby::suite
