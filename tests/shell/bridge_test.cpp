// The native end of the page's bridge, over a stand-in main loop: routing, the gate
// in front of the command thread, one reply per message, events and their repetition
// to a new document, and the hand-off of links to the opener.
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
constexpr char kReady[] = R"(0 {"ready":true})";

// The real command table's not-found text, over a table that knows "echo" and
// "throws" and records what it ran and what it opened.
struct Table {
  std::vector<std::string> ran;
  std::vector<std::string> opened;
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
      .open_link = [this](const std::string& address) -> tallowby::Result<void> {
        opened.push_back(address);
        return {};
      },
      .start_events = {},
  };
};

class PageBridgeTest : public ::testing::Test {
 protected:
  void start() {
    auto started =
        PageBridge::start(table.services, "index.html", main.poster(),
                          [this](const std::string& text) { delivered.push_back(text); });
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(started).value();
  }
  PageBridge::SendReply send_reply() {
    return [this](const std::string& text) { replies.push_back(text); };
  }

  Table table;
  FakeMain main;
  std::vector<std::string> delivered;
  std::vector<std::string> replies;
  std::unique_ptr<PageBridge> bridge;
};

TEST_F(PageBridgeTest, RoutesCallsAndRefusesUnknownNamesAndThrowingCommands) {
  start();
  bridge->receive(kHubPage, R"(1 {"command":"echo","args":{"n":1}})", send_reply());
  bridge->receive(kHubPage, R"(2 {"command":"getSummary"})", send_reply());
  bridge->receive(kHubPage, R"(3 {"command":"throws"})", send_reply());
  ASSERT_TRUE(main.run(3));
  EXPECT_EQ(replies, (std::vector<std::string>{
                         R"(1 {"resolved":true,"value":{"n":1}})",
                         R"(2 {"resolved":false,"value":"Command getSummary not found"})",
                         R"(3 {"resolved":false,"value":"the call failed: boom"})",
                     }));
}

TEST_F(PageBridgeTest, RefusesAtOnceWhatTheGateStopsAndNeverRunsIt) {
  start();
  bridge->receive("https://evil.example/", R"(1 {"command":"echo"})", send_reply());
  bridge->receive(kHubPage, "2 ", send_reply());
  // Without an id nobody waits for a reply: the text is dropped.
  bridge->receive(kHubPage, R"({"command":"echo"})", send_reply());
  EXPECT_EQ(replies,
            (std::vector<std::string>{
                R"(1 {"resolved":false,"value":"calls are only accepted from the Tallowby page"})",
                R"(2 {"resolved":false,"value":"the call is not a command"})",
            }));
  bridge.reset();  // waits for the command thread: nothing was running or queued
  EXPECT_TRUE(table.ran.empty());
  EXPECT_EQ(main.waiting(), 0u);
}

TEST_F(PageBridgeTest, EventsFromAnyThreadReachThePageInOrderUntilTheBridgeGoes) {
  EventSender given;
  int running = 0;
  struct Source : EventSource {
    explicit Source(int& running_in) : running(running_in) { ++running; }
    ~Source() override { --running; }
    int& running;
  };
  table.services.start_events = [&](EventSender send) {
    given = std::move(send);
    return std::make_unique<Source>(running);  // stopped when the bridge goes
  };
  start();
  ASSERT_EQ(running, 1);
  std::thread([&] {
    given(kChangedEvent, std::nullopt);
    given(kWatchingEvent, nlohmann::json{{"slower", {"crm"}}});
  }).join();
  // Nothing reaches the page off the main thread.
  EXPECT_TRUE(delivered.empty());
  ASSERT_TRUE(main.run(2));
  EXPECT_EQ(delivered, (std::vector<std::string>{
                           R"({"event":"changed"})",
                           R"({"event":"watching","detail":{"slower":["crm"]}})",
                       }));

  given(kChangedEvent, std::nullopt);
  bridge.reset();
  EXPECT_EQ(running, 0);
  ASSERT_TRUE(main.run(1));  // the late event finds no bridge and is dropped
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(PageBridgeTest, ANewDocumentGetsTheLastDetailOfEachEventAgain) {
  EventSender send;
  table.services.start_events = [&](EventSender given) {
    send = std::move(given);
    return nullptr;
  };
  start();
  send(kWatchingEvent, nlohmann::json{{"slower", {"crm"}}});
  send("other", nlohmann::json(1));
  send(kChangedEvent, std::nullopt);
  send(kWatchingEvent, nlohmann::json{{"slower", nlohmann::json::array()}});
  send("other", std::nullopt);  // an event sent without a detail has none to repeat
  ASSERT_TRUE(main.run(5));
  delivered.clear();

  bridge->receive(kHubPage, kReady, send_reply());
  EXPECT_EQ(delivered,
            (std::vector<std::string>{R"({"event":"watching","detail":{"slower":[]}})"}));
  EXPECT_EQ(replies, (std::vector<std::string>{R"(0 {"resolved":true,"value":null})"}));

  // Only the hub's page is told, and only once it says it is ready.
  delivered.clear();
  bridge->receive("https://evil.example/", kReady, send_reply());
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(table.ran.empty());
}

TEST_F(PageBridgeTest, LinksTheOpenerTakesAreHandedToItAndNeverFollowed) {
  start();
  const LinkClick store{true, false, false, true, "https://store.tallowby.com/crm"};
  const LinkClick inside{false, false, false, false, "tallowby://localhost/index.html"};
  const LinkClick away{false, false, false, false, "https://store.tallowby.com/crm"};
  EXPECT_FALSE(bridge->allow_navigation(store));
  EXPECT_TRUE(bridge->allow_navigation(inside));
  EXPECT_FALSE(bridge->allow_navigation(away));
  EXPECT_EQ(table.opened, (std::vector<std::string>{"https://store.tallowby.com/crm"}));
}

TEST_F(PageBridgeTest, ACrashedPageComesBackMarkedRecovered) {
  start();
  const CrashRecovery::Outcome outcome = bridge->page_process_ended();
  EXPECT_TRUE(outcome.reload);
  EXPECT_EQ(outcome.address, "tallowby://localhost/index.html#recovered");
}

}  // namespace
