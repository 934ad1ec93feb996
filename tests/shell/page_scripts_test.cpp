// The page-side bridge and relay scripts, run by Node over a stand-in window and an
// engine channel of the test's own: how a call travels out, how a reply settles it,
// how an event reaches the page's listeners, and the ready mark. The WebKitGTK
// end-to-end test runs them in the real engine; this is where the channel's listen
// path, which only WebView2 uses, runs at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "shell/protocol.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowby::shell;

// A window and document that are plain event targets; `channel` is what the relay
// finds, and `sent` records every text posted through it.
constexpr char kPrelude[] = R"js(
'use strict';
const window = new EventTarget();
window.top = window;
const document = new EventTarget();
const sent = [];
let receive = null;
const engine = (reply) => ({
  post: (text) => { sent.push(text); return reply ? reply(text) : undefined; },
  listen: (callback) => { receive = callback; },
});
function check(ok, what) {
  if (!ok) { console.log('FAIL ' + what); process.exitCode = 1; }
}
const settled = (promise) => promise.then((value) => ({ value }), (refusal) => ({ refusal }));
)js";

// Runs `test` after the prelude, the bridge script and the relay over `channel`
// (evaluated with the prelude's names in scope); passes when it reports no FAIL and
// ends normally.
void run_in_node(const std::string& channel, const std::string& test) {
  const fs::path file = fs::temp_directory_path() /
                        ("tallowby-page-scripts-" +
                         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".js");
  {
    std::ofstream out(file);
    out << kPrelude << "\n(async () => {\n"
        << "new Function('window', 'document', 'engine', " << nlohmann::json(page_bridge_script())
        << ")(window, document, engine);\n"
        << "new Function('window', 'document', 'engine', " << nlohmann::json(relay_script(channel))
        << ")(window, document, engine);\n"
        << test << "\n})().catch((error) => { console.log('FAIL ' + error.stack); "
        << "process.exitCode = 1; });\n";
  }
  const std::string command = "node '" + file.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 256> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) output += chunk.data();
  const int status = pclose(pipe.release());
  fs::remove(file);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");
}

TEST(PageScripts, ACallTravelsOutAndItsReplySettlesIt) {
  run_in_node("engine()", R"js(
  const { invoke } = window.tallowby.core;
  const first = settled(invoke('get_summary'));
  const second = settled(invoke('open_tool', { tool: 'crm' }));
  check(JSON.stringify(sent) === JSON.stringify([
    '1 {"command":"get_summary","args":null}',
    '2 {"command":"open_tool","args":{"tool":"crm"}}']), 'sent ' + JSON.stringify(sent));
  // Replies in another order than the calls, and one for no call at all.
  receive('2 {"resolved":false,"value":"not_installed"}');
  receive('9 {"resolved":true,"value":1}');
  receive('1 {"resolved":true,"value":{"a":1}}');
  check(JSON.stringify(await first) === '{"value":{"a":1}}', 'first');
  check(JSON.stringify(await second) === '{"refusal":"not_installed"}', 'second');
  const garbled = settled(invoke('get_summary'));
  receive('3 not json');
  check((await garbled).refusal === 'the Tallowby bridge sent an unreadable reply', 'garbled');
)js");
}

TEST(PageScripts, EventsReachThePagesListenersWithTheirDetail) {
  run_in_node("engine()", R"js(
  const heard = [];
  for (const name of ['tallowby:changed', 'tallowby:watching']) {
    window.addEventListener(name, (event) => {
      heard.push([event.type, event instanceof CustomEvent, event.detail]);
    });
  }
  receive('{"event":"changed"}');
  receive('{"event":"watching","detail":{"slower":["crm"]}}');
  receive('{"detail":1}');
  receive('{not json');
  check(JSON.stringify(heard) === JSON.stringify([
    ['tallowby:changed', true, null],
    ['tallowby:watching', true, { slower: ['crm'] }]]), 'heard ' + JSON.stringify(heard));
)js");
}

TEST(PageScripts, AChannelThatRepliesThroughPostSettlesCallsToo) {
  // As under WebKitGTK: post returns a promise of the reply text, or throws.
  run_in_node(R"js(engine((text) => text.startsWith('2 ') ? Promise.reject(new Error('gone'))
                       : Promise.resolve(text.split(' ')[0] + ' {"resolved":true,"value":7}')))js",
              R"js(
  const { invoke } = window.tallowby.core;
  check(JSON.stringify(await settled(invoke('a'))) === '{"value":7}', 'resolved');
  check(JSON.stringify(await settled(invoke('b'))) === '{"refusal":"gone"}', 'refused');
)js");
}

TEST(PageScripts, TheDocumentSaysOnceWhenItIsReady) {
  run_in_node("engine()", R"js(
  document.dispatchEvent(new Event('DOMContentLoaded'));
  document.dispatchEvent(new Event('DOMContentLoaded'));
  check(JSON.stringify(sent) === JSON.stringify(['0 {"ready":true}']), 'sent ' + JSON.stringify(sent));
  // Its reply settles no call.
  receive('0 {"resolved":true,"value":null}');
)js");
}

TEST(PageScripts, WithoutAChannelEveryCallIsRefusedAtOnce) {
  run_in_node("null", R"js(
  const { invoke } = window.tallowby.core;
  check((await settled(invoke('get_summary'))).refusal === 'the Tallowby bridge is not available',
        'no channel');
  check(sent.length === 0, 'nothing sent');
)js");
}

}  // namespace
