// The longest address open_url hands on, to a fake default handler. POSIX only: Wine's
// shell overruns a buffer of its own on an address this long, where Windows takes it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "suite/opener.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace tallowby::suite {
namespace {

TEST(OpenerPosix, HandsOnAnAddressOfExactly2048Bytes) {
  testing::Sandbox sandbox;
  testing::FakeDefaultHandler handler(sandbox);
  const std::string store = "https://store.tallowby.com/";
  const std::string longest = store + std::string(2048 - store.size(), 'a');
  EXPECT_FALSE(open_url(longest + "a").ok());
  auto opened = open_url(longest);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(testing::wait_for_file(handler.log()));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (testing::read_text_file(handler.log()) == longest + "\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(testing::read_text_file(handler.log()), longest + "\n");
}

}  // namespace
}  // namespace tallowby::suite
