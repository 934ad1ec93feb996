// tallowby-cli writing to a full disk: /dev/full takes the open and fails every write,
// the way a disk that fills up under a redirected snapshot does.
#include <gtest/gtest.h>

#include <string>

#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby {
namespace {

TEST(CliPosix, FullDiskIsNoSuccess) {
  testing::Sandbox sandbox;
  const std::string err_path = sandbox.root() + "/cli.err";
  for (const char* command : {"summary", "--help"}) {
    const int exit_code = testing::run_program(TALLOWBY_CLI_PATH, {command}, "/dev/full", err_path);
    EXPECT_EQ(exit_code, 1) << command;
    EXPECT_EQ(testing::read_text_file(err_path),
              "tallowby-cli: standard output could not be written: No space left on device (os "
              "error 28)\n")
        << command;
  }
}

}  // namespace
}  // namespace tallowby
