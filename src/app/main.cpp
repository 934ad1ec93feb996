// The hub takes no input of its own: no argument, no configuration file, no setting.
#include "app/run.h"

int main() {
  return tallowby::app::run();
}
