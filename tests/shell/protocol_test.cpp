// The bridge protocol: what a page message decodes to, and the exact texts that go
// back to the page for answers, refusals and notices.
#include <gtest/gtest.h>

#include <string>

#include "shell/protocol.h"

namespace {

using tallowby::commands::CommandReply;
using namespace tallowby::shell;

TEST(BridgeProtocol, DecodesCallsAndRefusesEverythingElse) {
  struct Case {
    const char* message;
    const char* name;  // null: refused
    const char* args_or_refusal;
  };
  const Case cases[] = {
      {R"({"command":"open_tool","args":{"tool":"crm"}})", "open_tool", R"({"tool":"crm"})"},
      {R"({"command":"get_summary"})", "get_summary", "null"},
      {R"({"command":"get_summary","args":null,"extra":1})", "get_summary", "null"},
      {R"({"command":"get_summary","args":[1]})", nullptr,
       "the arguments of command get_summary must be an object"},
      {R"({"command":"get_summary","args":"x"})", nullptr,
       "the arguments of command get_summary must be an object"},
      {R"({"command":5})", nullptr, "the call is not a command"},
      {R"({"args":{}})", nullptr, "the call is not a command"},
      {R"(["get_summary"])", nullptr, "the call is not a command"},
      {R"({"command":"get_summary")", nullptr, "the call is not a command"},
      {"", nullptr, "the call is not a command"},
  };
  for (const Case& c : cases) {
    const auto call = decode_call(c.message);
    if (c.name == nullptr) {
      ASSERT_FALSE(call) << c.message;
      EXPECT_EQ(call.error(), c.args_or_refusal) << c.message;
      continue;
    }
    ASSERT_TRUE(call) << c.message << ": " << call.error();
    EXPECT_EQ(call.value().name, c.name);
    EXPECT_EQ(call.value().args.dump(), c.args_or_refusal) << c.message;
  }
}

TEST(BridgeProtocol, AnswersCarryTheReplyValueAsIs) {
  EXPECT_EQ(encode_answer(CommandReply{CommandReply::Kind::resolved, R"({"a":1.0})", {}}),
            R"({"resolved":true,"value":{"a":1.0}})");
  EXPECT_EQ(encode_answer(CommandReply{CommandReply::Kind::resolved, "null", {}}),
            R"({"resolved":true,"value":null})");
  EXPECT_EQ(encode_answer(tallowby::commands::refusal("unknown tool")),
            R"({"resolved":false,"value":"unknown tool"})");
  // A reply nobody routed is still an answer, never a call left pending.
  EXPECT_EQ(encode_answer(CommandReply{}),
            R"({"resolved":false,"value":"the call was not answered"})");
}

TEST(BridgeProtocol, RefusalsAreJsonStringsThatSurviveAnyText) {
  // Quotes, backslashes and control characters (a NUL too, which a C string would
  // cut) are escaped; other bytes go as they are.
  const std::string text = std::string("a\"b\\c\n\x01") + '\0' + "\xC3\xA9";
  EXPECT_EQ(refusal_answer(text),
            std::string(R"({"resolved":false,"value":"a\"b\\c\n\u0001\u0000)") + "\xC3\xA9\"}");
  EXPECT_EQ(thrown_refusal_text("boom"), "the call failed: boom");
  EXPECT_EQ(thrown_refusal_text(nullptr), "the call failed");
}

TEST(BridgeProtocol, NoticesTravelAsOneJsonTextInsideAScriptString) {
  const std::string message = notice_message("changed");
  EXPECT_EQ(message, R"({"notice":"changed"})");
  EXPECT_EQ(notice_delivery_script(message),
            R"(window.dispatchEvent(new CustomEvent('tallowby-bridge-notice', )"
            R"({ detail: "{\"notice\":\"changed\"}" }));)");
  // A name can't break out of its string.
  EXPECT_EQ(notice_message("a\"}"), R"({"notice":"a\"}"})");
}

}  // namespace
