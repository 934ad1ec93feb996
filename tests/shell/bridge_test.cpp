// The native end of the page's bridge, over a stand-in main loop and view: routing,
// the gate in front of the command thread, one reply per message, events (only to the
// hub's page) and their repetition to a new document, the hand-off of links to the
// opener, the view's own origin, and when the window first appears.
#include <gtest/gtest.h>

#include <functional>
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

constexpr char kPage[] = "tallowby://localhost/index.html";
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
  void start(std::string_view view_origin = kPageOrigin) {
    auto started = PageBridge::start(
        table.services, "index.html",
        PageBridge::Engine{
            .view_origin = view_origin,
            .post = main.poster(),
            .deliver = [this](const std::string& text) { delivered.push_back(text); },
            .shown_address = [this] { return shown; },
            .show_window = [this] { ++shows; },
        });
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(started).value();
  }
  PageBridge::SendReply send_reply() {
    return [this](const std::string& text) { replies.push_back(text); };
  }

  Table table;
  FakeMain main;
  std::string shown = kPage;  // what the stand-in view shows
  int shows = 0;
  std::vector<std::string> delivered;
  std::vector<std::string> replies;
  std::unique_ptr<PageBridge> bridge;
};

TEST_F(PageBridgeTest, RoutesCallsAndRefusesUnknownNamesAndThrowingCommands) {
  start();
  bridge->receive(kPage, R"(1 {"command":"echo","args":{"n":1}})", send_reply());
  bridge->receive(kPage, R"(2 {"command":"getSummary"})", send_reply());
  bridge->receive(kPage, R"(3 {"command":"throws"})", send_reply());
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
  bridge->receive(kPage, "2 ", send_reply());
  // Without an id nobody waits for a reply: the text is dropped.
  bridge->receive(kPage, R"({"command":"echo"})", send_reply());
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

  bridge->receive(kPage, kReady, send_reply());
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

TEST_F(PageBridgeTest, EventsReachOnlyTheHubsPage) {
  EventSender send;
  table.services.start_events = [&](EventSender given) {
    send = std::move(given);
    return nullptr;
  };
  start();
  for (const char* elsewhere :
       {"https://evil.example/", "tallowby://localhost.evil.example/", "about:blank", ""}) {
    shown = elsewhere;
    send(kChangedEvent, std::nullopt);
    ASSERT_TRUE(main.run(1));
    EXPECT_TRUE(delivered.empty()) << elsewhere;
  }
  shown = "tallowby://localhost/index.html#recovered";
  send(kChangedEvent, std::nullopt);
  ASSERT_TRUE(main.run(1));
  EXPECT_EQ(delivered, (std::vector<std::string>{R"({"event":"changed"})"}));
}

TEST_F(PageBridgeTest, AViewOnAnOriginOfItsOwnIsTheHubsPageOnlyThere) {
  // As under WebView2: the page on a host name of its own, in the engine's words.
  start(kHttpViewOrigin);
  EXPECT_EQ(bridge->start_address(), "http://tallowby.localhost/index.html");
  bridge->receive("http://tallowby.localhost/index.html", R"(1 {"command":"echo"})", send_reply());
  // Look-alike hosts, and the page origin itself, which this view never shows.
  for (const char* other :
       {"http://tallowby.localhost.example.com/index.html",
        "http://tallowby.localhost@evil.example/", "http://tallowby.localhost:8080/index.html",
        "https://tallowby.localhost/index.html", "tallowby://localhost/index.html"}) {
    bridge->receive(other, R"(2 {"command":"echo"})", send_reply());
    EXPECT_FALSE(bridge->allow_navigation(LinkClick{false, false, false, false, other})) << other;
  }
  ASSERT_TRUE(main.run(1));
  EXPECT_EQ(table.ran, (std::vector<std::string>{"echo"}));
  EXPECT_EQ(replies.size(), 6u);
  EXPECT_TRUE(bridge->allow_navigation(
      LinkClick{false, false, false, false, "http://tallowby.localhost/index.html#x"}));

  EXPECT_EQ(bridge->page_process_ended().address, "http://tallowby.localhost/index.html#recovered");
}

TEST_F(PageBridgeTest, TheWindowAppearsOnceThePageIsReadyOrAtTheLatest) {
  struct Case {
    const char* what;
    std::function<void(PageBridge&, const PageBridge::SendReply&)> happen;
  };
  const Case cases[] = {
      {"ready",
       [](PageBridge& started, const auto& reply) { started.receive(kPage, kReady, reply); }},
      {"crashed", [](PageBridge& started, const auto&) { (void)started.page_process_ended(); }},
      {"latest", [](PageBridge& started, const auto&) { started.latest_show_passed(); }},
  };
  for (const Case& first : cases) {
    start();
    shows = 0;
    // A document elsewhere saying it is ready is no reason to show anything.
    bridge->receive("https://evil.example/", kReady, send_reply());
    EXPECT_EQ(shows, 0) << first.what;
    first.happen(*bridge, send_reply());
    EXPECT_EQ(shows, 1) << first.what;
    for (const Case& later : cases) later.happen(*bridge, send_reply());
    EXPECT_EQ(shows, 1) << first.what << ": shown only once";
    bridge.reset();
  }
}

}  // namespace
