#pragma once

#include <string>

#include "base/result.h"
#include "base/streams.h"

namespace tallowby::suite {

// Starts an installed tool as an independent process, its standard streams as the
// caller decides. Fails with "unknown tool", "not_installed", or the system's error text
// when the start itself fails.
Result<void> open_tool(const std::string& key, ToolStreams streams);

}  // namespace tallowby::suite
