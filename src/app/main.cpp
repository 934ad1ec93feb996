// The hub takes no input of its own: no argument, no configuration file, no setting.
#include "app/run.h"
#include "platform/platform.h"

int main() {
  // Before anything opens a file, so that no database gets descriptor 0, 1 or 2 (a
  // windowed program on Windows, or one started with them closed, has none).
  tallowby::platform::open_null_on_closed_standard_streams();
  return tallowby::app::run();
}
