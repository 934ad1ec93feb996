// The bridge protocol: what a page message decodes to, and the exact texts that go
// back to the page for replies, refusals and events.
#include <gtest/gtest.h>

#include <string>

#include "shell/protocol.h"

namespace {

using tallowby::commands::CommandReply;
using namespace tallowby::shell;

TEST(BridgeProtocol, DecodesCallsAndTheReadyMarkAndRefusesEverythingElse) {
  struct Case {
    const char* message;
    const char* name;  // null: refused; "" the ready mark
    const char* args_or_refusal;
  };
  // Arguments may be an object, null or absent, and absent ones decode as null; unknown members
  // are ignored. The ready mark counts only as the boolean true, so false and "yes" are refused.
  // When a message holds both a command and the mark, the command wins.
  const Case cases[] = {
      {R"({"command":"open_tool","args":{"tool":"crm"}})", "open_tool", R"({"tool":"crm"})"},
      {R"({"command":"get_summary"})", "get_summary", "null"},
      {R"({"command":"get_summary","args":null,"extra":1})", "get_summary", "null"},
      {R"({"ready":true})", "", nullptr},
      {R"({"command":"get_summary","args":[1]})", nullptr,
       "the arguments of command get_summary must be an object"},
      {R"({"command":"get_summary","args":"x"})", nullptr,
       "the arguments of command get_summary must be an object"},
      {R"({"command":5})", nullptr, "the call is not a command"},
      {R"({"args":{}})", nullptr, "the call is not a command"},
      {R"(["get_summary"])", nullptr, "the call is not a command"},
      {R"({"command":"get_summary")", nullptr, "the call is not a command"},
      {R"({"ready":false})", nullptr, "the call is not a command"},
      {R"({"ready":"yes"})", nullptr, "the call is not a command"},
      {R"({"ready":true,"command":"get_summary"})", "get_summary", "null"},
      {"", nullptr, "the call is not a command"},
  };
  for (const Case& c : cases) {
    const auto message = decode_message(c.message);
    if (c.name == nullptr) {
      ASSERT_FALSE(message) << c.message;
      EXPECT_EQ(message.error(), c.args_or_refusal) << c.message;
      continue;
    }
    ASSERT_TRUE(message) << c.message << ": " << message.error();
    // This has to follow the branch for refused messages, because a std::string must not be built
    // from a null pointer.
    if (std::string(c.name).empty()) {
      EXPECT_EQ(message.value().kind, PageMessage::Kind::ready) << c.message;
      continue;
    }
    EXPECT_EQ(message.value().kind, PageMessage::Kind::call) << c.message;
    EXPECT_EQ(message.value().call.name, c.name);
    // The dump has no spaces between its parts, so the expected texts in the table are written
    // without them too.
    EXPECT_EQ(message.value().call.args.dump(), c.args_or_refusal) << c.message;
  }
}

TEST(BridgeProtocol, RelayTextsCarryANumericIdBeforeTheMessage) {
  // The text is cut at the first space, and the id stays text instead of becoming a number.
  const auto text = split_relay_text(R"(17 {"command":"get_summary"})");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->id, "17");
  EXPECT_EQ(text->message, R"({"command":"get_summary"})");
  const auto empty = split_relay_text("0 ");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->message, "");
  // "17" has no space, " {}" has an empty id, and "x1" and "-1" contain something other than
  // digits. The last one does have a space, but inside the JSON, so what stands before it is no
  // id.
  for (const char* bad : {"", "17", " {}", "x1 {}", "-1 {}", "{\"command\":\"a b\"}"}) {
    EXPECT_FALSE(split_relay_text(bad)) << bad;
  }
  // The reply repeats the id of its call, which lets the page match replies that arrive in another
  // order than the calls.
  EXPECT_EQ(relay_reply("17", R"({"resolved":true,"value":null})"),
            R"(17 {"resolved":true,"value":null})");
}

TEST(BridgeProtocol, RepliesCarryTheCommandsValueAsIs) {
  // The value of a resolved reply is already JSON text and is placed in the envelope without
  // quotes, while a refusal is plain text and becomes a JSON string.
  EXPECT_EQ(encode_reply(CommandReply{CommandReply::Kind::resolved, R"({"a":1.0})", {}}),
            R"({"resolved":true,"value":{"a":1.0}})");
  EXPECT_EQ(encode_reply(CommandReply{CommandReply::Kind::resolved, "null", {}}),
            R"({"resolved":true,"value":null})");
  EXPECT_EQ(encode_reply(tallowby::commands::refusal("unknown tool")),
            R"({"resolved":false,"value":"unknown tool"})");
  // A reply nobody routed is still a reply, never a call left pending.
  EXPECT_EQ(encode_reply(CommandReply{}), R"({"resolved":false,"value":"the call got no reply"})");
}

TEST(BridgeProtocol, RefusalsAreJsonStringsThatSurviveAnyText) {
  // Quotes, backslashes and control characters (a NUL too, which a C string would
  // cut) are escaped; other bytes go as they are.
  const std::string text = std::string("a\"b\\c\n\x01") + '\0' + "\xC3\xA9";
  EXPECT_EQ(refusal_reply(text),
            std::string(R"({"resolved":false,"value":"a\"b\\c\n\u0001\u0000)") + "\xC3\xA9\"}");
  EXPECT_EQ(thrown_refusal_text("boom"), "the call failed: boom");
  // Without a text the colon is dropped as well.
  EXPECT_EQ(thrown_refusal_text(nullptr), "the call failed");
}

TEST(BridgeProtocol, EventsTravelAsOneJsonTextInsideAScriptString) {
  // An absent detail leaves the member out altogether, unlike a null one further down.
  EXPECT_EQ(encode_event(kChangedEvent, std::nullopt), R"({"event":"changed"})");
  // The nested braces form an object because the inner pair starts with a string; {"crm",
  // "invoice"} holds two plain strings and so becomes an array.
  EXPECT_EQ(encode_event(kWatchingEvent, nlohmann::json{{"slower", {"crm", "invoice"}}}),
            R"({"event":"watching","detail":{"slower":["crm","invoice"]}})");
  // A null detail is a detail: the page gets it as such.
  EXPECT_EQ(encode_event("x", nlohmann::json()), R"({"event":"x","detail":null})");
  // Neither a name nor a detail can break out of its place.
  EXPECT_EQ(encode_event("a\"}", nlohmann::json("\"}")), R"({"event":"a\"}","detail":"\"}"})");
  // Text that is not UTF-8 is replaced, not thrown.
  EXPECT_EQ(encode_event("x", nlohmann::json("\xFF")),
            "{\"event\":\"x\",\"detail\":\"\xEF\xBF\xBD\"}");
  // The event is already JSON and is quoted once more as a script string, hence the escaped
  // quotes. The listener receives one text that it still has to parse.
  EXPECT_EQ(delivery_script(R"({"event":"changed"})"),
            R"(window.dispatchEvent(new CustomEvent('tallowby-bridge-message', )"
            R"({ detail: "{\"event\":\"changed\"}" }));)");
}

TEST(BridgeProtocol, ScriptsNameTheBridgesEventsAndTheEnginesChannel) {
  const std::string& bridge = page_bridge_script();
  const std::string relay = relay_script("window.channelOfTheEngine");
  for (const std::string* script : {&bridge, &relay}) {
    EXPECT_EQ(script->find('@'), std::string::npos) << "a mark was left unreplaced";
    // The quotes are part of the search, so the name must stand as a complete string literal and
    // not as a piece of a longer one.
    EXPECT_NE(script->find("'" + std::string(kRequestEvent) + "'"), std::string::npos);
    EXPECT_NE(script->find("'" + std::string(kMessageEvent) + "'"), std::string::npos);
  }
  EXPECT_NE(bridge.find("'" + std::string(kPageEventPrefix) + "'"), std::string::npos);
  // The channel is inserted as an expression in parentheses and evaluated into one constant, so a
  // call or null can be given as well as a name.
  EXPECT_NE(relay.find("const channel = (window.channelOfTheEngine);"), std::string::npos);
}

}  // namespace
