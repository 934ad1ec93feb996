// The native end of the page's bridge, over a stand-in main loop: routing, the gate
// in front of the command thread, one answer per message, and notices.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.h"
#include "shell/fake_main.h"

namespace {

using tallowby::commands::CommandReply;
using tallowby::testing::FakeMain;
using namespace tallowby::shell;

constexpr char kHubPage[] = "tallowby://localhost/index.html";

// The real command table's not-found text, over a table that knows "echo" and
// "throws" and records what it ran.
struct Table {
  std::vector<std::string> ran;
  Services services{
      .commands = [this](std::string_view name, const nlohmann::json& args,
                         std::stop_token) -> CommandReply {
        ran.emplace_back(name);
        if (name == "throws") throw std::runtime_error("boom");
        if (name != "echo") return CommandReply{};
        return CommandReply{CommandReply::Kind::resolved, args.dump(), {}};
      },
      .not_found_text =
          [](std::string_view name) { return tallowby::commands::not_found_text(name); },
      .open_link = {},
      .watch = {},
  };
};

struct Delivered {
  std::vector<std::string> messages;
  PageBridge::DeliverNotice sink() {
    return [this](const std::string& message) { messages.push_back(message); };
  }
};

class PageBridgeTest : public ::testing::Test {
 protected:
  void start() {
    auto started = PageBridge::start(table.services, main.poster(), delivered.sink());
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(started).value();
  }
  PageBridge::Reply reply() {
    return [this](const std::string& answer) { answers.push_back(answer); };
  }

  Table table;
  FakeMain main;
  Delivered delivered;
  std::vector<std::string> answers;
  std::unique_ptr<PageBridge> bridge;
};

TEST_F(PageBridgeTest, RoutesCallsAndRefusesUnknownNamesAndThrowingCommands) {
  start();
  bridge->receive(kHubPage, R"({"command":"echo","args":{"n":1}})", reply());
  bridge->receive(kHubPage, R"({"command":"getSummary"})", reply());
  bridge->receive(kHubPage, R"({"command":"throws"})", reply());
  ASSERT_TRUE(main.run(3));
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"resolved":true,"value":{"n":1}})",
                         R"({"resolved":false,"value":"Command getSummary not found"})",
                         R"({"resolved":false,"value":"the call failed: boom"})",
                     }));
}

TEST_F(PageBridgeTest, RefusesAtOnceWhatTheGateStopsAndNeverRunsIt) {
  start();
  bridge->receive("https://evil.example/", R"({"command":"echo"})", reply());
  bridge->receive(kHubPage, "", reply());
  EXPECT_EQ(answers,
            (std::vector<std::string>{
                R"({"resolved":false,"value":"calls are only accepted from the Tallowby page"})",
                R"({"resolved":false,"value":"the call is not a command"})",
            }));
  bridge.reset();  // waits for the command thread: nothing was running or queued
  EXPECT_TRUE(table.ran.empty());
  EXPECT_EQ(main.waiting(), 0u);
}

TEST_F(PageBridgeTest, NoticesFromAnyThreadReachThePageInOrderUntilTheBridgeGoes) {
  NoticeSender given;
  int watching = 0;
  table.services.watch = [&](NoticeSender send) {
    given = std::move(send);
    ++watching;
    // Stopped when the bridge goes.
    return std::shared_ptr<void>(nullptr, [&](void*) { --watching; });
  };
  start();
  ASSERT_EQ(watching, 1);
  std::thread([&] {
    given("changed");
    given("other");
  }).join();
  // Nothing reaches the page off the main thread.
  EXPECT_TRUE(delivered.messages.empty());
  ASSERT_TRUE(main.run(2));
  EXPECT_EQ(delivered.messages,
            (std::vector<std::string>{R"({"notice":"changed"})", R"({"notice":"other"})"}));

  given("late");
  bridge.reset();
  EXPECT_EQ(watching, 0);
  ASSERT_TRUE(main.run(1));  // the late notice finds no bridge and is dropped
  EXPECT_EQ(delivered.messages.size(), 2u);
}

}  // namespace
