// The call gate: a call is honoured only from the hub's own page, and only a well-
// formed call gets through.
#include <gtest/gtest.h>

#include "shell/gate.h"

namespace {

using tallowby::shell::gate_message;
using tallowby::shell::PageMessage;

constexpr char kCall[] = R"({"command":"get_summary","args":null})";

TEST(CallGate, HonoursCallsOnlyFromTheHubsOwnPage) {
  for (const char* page : {"tallowby://localhost/index.html", "tallowby://localhost/",
                           "tallowby://localhost", "tallowby://localhost/index.html#recovered"}) {
    const auto message = gate_message(page, kCall);
    ASSERT_TRUE(message) << page << ": " << message.error();
    EXPECT_EQ(message.value().kind, PageMessage::Kind::call);
    EXPECT_EQ(message.value().call.name, "get_summary");
  }
  // Another origin, another spelling of ours, an origin that only starts like ours,
  // and a view that shows nothing (or says nothing) are all refused.
  for (const char* page :
       {"https://store.tallowby.com/", "tallowby://LOCALHOST/index.html",
        "TALLOWBY://localhost/index.html", "tallowby://localhost.evil.example/index.html",
        "tallowby://localhostx/", "file:///tmp/index.html", "about:blank", ""}) {
    for (const char* text : {kCall, R"({"ready":true})"}) {
      const auto message = gate_message(page, text);
      ASSERT_FALSE(message) << page;
      EXPECT_EQ(message.error(), "calls are only accepted from the Tallowby page") << page;
    }
  }
}

TEST(CallGate, TheOriginIsCheckedBeforeTheMessageIsRead) {
  // A foreign page learns nothing about what the bridge would make of its message.
  const auto foreign = gate_message("https://evil.example/", "not json");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "calls are only accepted from the Tallowby page");
  const auto garbled = gate_message("tallowby://localhost/index.html", "not json");
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error(), "the call is not a command");
}

}  // namespace
