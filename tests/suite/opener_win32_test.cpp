// The opener on Windows: ShellExecuteExW hands the address to the scheme's registered
// command, which puts it into a command line.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "suite/opener.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby::suite {
namespace {

using testing::Sandbox;

TEST(Opener, QuotesInAnAddressCannotSplitTheHandlersCommandLine) {
  Sandbox sandbox;
  testing::FakeDefaultHandler handler(sandbox);
  struct Case {
    std::string address;
    std::string received;
  };
  const Case cases[] = {
      // Percent signs pass unchanged: they are the address's own escapes.
      {"https://store.tallowby.com/crm/?q=%22a%20b%22&p=100%",
       "https://store.tallowby.com/crm/?q=%22a%20b%22&p=100%"},
      {"https://store.tallowby.com/%1%2", "https://store.tallowby.com/%1%2"},
      // A quote would end the handler's quoted argument; it is sent as %22 instead. (A
      // space is refused before it gets here.)
      {"https://store.tallowby.com/\"--new-window\"file:///C:/x",
       "https://store.tallowby.com/%22--new-window%22file:///C:/x"},
  };
  for (const Case& c : cases) {
    testing::write_text_file(handler.log(), "");
    auto opened = open_url(c.address);
    ASSERT_TRUE(opened.ok()) << c.address << ": " << opened.error();
    ASSERT_TRUE(testing::wait_for_file(handler.log())) << c.address;
    EXPECT_EQ(testing::read_text_file(handler.log()), c.received + "\n") << c.address;
  }
}

}  // namespace
}  // namespace tallowby::suite
