#include "suite/launcher.h"

#include "platform/platform.h"
#include "suite/registry.h"

namespace tallowby::suite {

Result<void> open_tool(const std::string& key, ToolStreams streams) {
  // Only a registry key can name a program, and its location is formed from the
  // registry alone: the caller's text never becomes part of a path or a command.
  auto program = tool_program_path(key);
  if (!program) return Failure{"unknown tool"};
  if (!platform::path_exists(*program)) return Failure{"not_installed"};
  return platform::start_program(*program, streams);
}

}  // namespace tallowby::suite
