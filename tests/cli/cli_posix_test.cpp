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

// A data home that can't be named is said, naming its variable, not read from the
// default folder instead (where every tool would look "not tracked").
TEST(CliPosix, DataHomeThatIsNotUtf8IsNamed) {
  testing::Sandbox sandbox;
  const std::string out_path = sandbox.root() + "/cli.out";
  const std::string err_path = sandbox.root() + "/cli.err";
  const struct {
    const char* xdg_data_home;  // nullptr: unset, so HOME is used
    std::string home;
    std::string text;
  } cases[] = {
      {"/tmp/\xff", sandbox.home(), "XDG_DATA_HOME is not valid UTF-8"},
      {nullptr, sandbox.home() + "/\xff", "HOME is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    c.xdg_data_home ? sandbox.environment().set("XDG_DATA_HOME", c.xdg_data_home)
                    : sandbox.environment().unset("XDG_DATA_HOME");
    sandbox.environment().set("HOME", c.home);
    EXPECT_EQ(testing::run_program(TALLOWBY_CLI_PATH, {"summary"}, out_path, err_path), 1);
    EXPECT_EQ(testing::read_text_file(out_path), "");
    EXPECT_EQ(testing::read_text_file(err_path), c.text + "\n");
    EXPECT_EQ(
        testing::run_program(TALLOWBY_CLI_PATH, {"call", "get_dashboard"}, out_path, err_path), 1);
    EXPECT_EQ(testing::read_text_file(out_path), "\"" + c.text + "\"\n");
    EXPECT_EQ(testing::read_text_file(err_path), "");
  }
}

}  // namespace
}  // namespace tallowby
