// The shell's engine-neutral decisions: which addresses are the hub's page, what
// responds to a request for a page file, which navigations go ahead or go to the default
// handler, which keys are the window's, and what an ended page process leads to.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.h"
#include "shell/policy.h"

namespace {

using namespace tallowby::shell;

TEST(ShellPolicy, OnlyTheHubOriginIsTheHubsPage) {
  EXPECT_EQ(start_address("index.html"), "tallowby://localhost/index.html");
  EXPECT_EQ(recovery_address("index.html"), "tallowby://localhost/index.html#recovered");
  // The recovery address differs from the start address only by its fragment, and it must still
  // count as the page, or the reload after a crash would lead to an address the shell does not
  // accept.
  EXPECT_TRUE(is_page_address(recovery_address("index.html")));
  struct Case {
    const char* address;
    bool hub;
  };
  const Case cases[] = {
      {"tallowby://localhost/index.html", true},
      {"tallowby://localhost/", true},
      {"tallowby://localhost/frame.html?x=1#y", true},
      {"tallowby://localhost.evil.test/index.html", false},
      {"tallowby://localhost@evil.test/index.html", false},
      {"tallowby://other/index.html", false},
      {"https://localhost/index.html", false},
      {"file:///tmp/index.html", false},
      {"about:blank", false},
      {"", false},
      {"xtallowby://localhost/index.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_page_address(c.address), c.hub) << c.address;
}

TEST(ShellPolicy, AViewsOwnOriginMapsToThePageOriginAndNothingElseDoes) {
  struct Case {
    const char* view_address;
    const char* page_address;
  };
  // Only the origin is exchanged; path, query and fragment are carried over, so "/app.js?x=1#y"
  // arrives unchanged. The page origin maps to an empty address here, because passing it through
  // would let an address this view never shows count as the page.
  const Case on_http[] = {
      {"http://tallowby.localhost/index.html", "tallowby://localhost/index.html"},
      {"http://tallowby.localhost/", "tallowby://localhost/"},
      {"http://tallowby.localhost/app.js?x=1#y", "tallowby://localhost/app.js?x=1#y"},
      // Look-alike hosts and other spellings stay what they are: not the page.
      {"http://tallowby.localhost.example.com/", "http://tallowby.localhost.example.com/"},
      {"http://tallowby.localhost@example.com/", "http://tallowby.localhost@example.com/"},
      {"http://tallowby.localhost:8080/", "http://tallowby.localhost:8080/"},
      {"http://TALLOWBY.localhost/", "http://TALLOWBY.localhost/"},
      {"https://tallowby.localhost/", "https://tallowby.localhost/"},
      // The page origin itself, which a view on another origin never shows.
      {"tallowby://localhost/index.html", ""},
      {"", ""},
  };
  for (const Case& c : on_http) {
    EXPECT_EQ(page_address_from_view(kHttpViewOrigin, c.view_address), c.page_address)
        << c.view_address;
  }
  // A view on the page origin itself keeps every address.
  for (const char* address : {"tallowby://localhost/index.html", "https://example.com/"}) {
    // With equal origins there is nothing to translate, so the page origin comes back as it is
    // instead of being emptied as in the table above.
    EXPECT_EQ(page_address_from_view(kPageOrigin, address), address);
  }
  // The opposite direction, from page address to view address. The fragment has to survive it, or
  // the page would not learn that it was reloaded after a crash.
  EXPECT_EQ(view_address_for(kHttpViewOrigin, "tallowby://localhost/index.html#recovered"),
            "http://tallowby.localhost/index.html#recovered");
  EXPECT_EQ(view_address_for(kPageOrigin, "tallowby://localhost/index.html"),
            "tallowby://localhost/index.html");
}

TEST(ShellPolicy, RequestPathsMapToKeys) {
  // An empty path and a bare slash both stand for the entry page. Other paths become keys
  // unchanged, even when no such file exists: the mapping does not consult the asset set, so a
  // missing file is found out at the lookup. A path without its leading slash gets no key.
  EXPECT_EQ(asset_key_for_path("", "index.html"), "/index.html");
  EXPECT_EQ(asset_key_for_path("/", "index.html"), "/index.html");
  EXPECT_EQ(asset_key_for_path("/app.js", "index.html"), "/app.js");
  EXPECT_EQ(asset_key_for_path("/missing.txt", "index.html"), "/missing.txt");
  EXPECT_EQ(asset_key_for_path("app.js", "index.html"), std::nullopt);
}

TEST(ShellPolicy, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/styles.css"), "text/css");
  EXPECT_EQ(content_type_for("/app.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/data.bin"), "application/octet-stream");
  // The type depends on an extension after a dot, so a file merely called "html" falls back to
  // plain bytes.
  EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
}

TEST(ShellPolicy, TheContentPolicyLetsOnlyThePagesOwnFilesRun) {
  // The directives, each name with its sources, from the one policy line.
  std::map<std::string, std::string> directives;
  // Splits the policy at semicolons, then each part at white space: the first word is the name and
  // the rest are joined with single spaces. "script-src 'self'" is thus stored as 'self' under
  // script-src.
  std::istringstream policy{std::string(content_policy())};
  for (std::string directive; std::getline(policy, directive, ';');) {
    std::istringstream words(directive);
    std::string name, source, sources;
    words >> name;
    while (words >> source) sources += (sources.empty() ? "" : " ") + source;
    // A part without words, such as the one a semicolon followed by a space leaves at the end, is
    // not a directive.
    if (!name.empty()) directives[name] = sources;
  }
  // Looking up a directive that is absent yields an empty string, which equals none of the
  // expected values, so a directive dropped from the policy fails here.
  EXPECT_EQ(directives["default-src"], "'none'");
  EXPECT_EQ(directives["script-src"], "'self'");
  EXPECT_EQ(directives["style-src"], "'self'");
  // These are required by name even though default-src is closed too: form-action and base-uri do
  // not fall back to default-src, so leaving them out would leave them open.
  for (const char* closed : {"connect-src", "frame-src", "object-src", "form-action", "base-uri"}) {
    EXPECT_EQ(directives[closed], "'none'") << closed;
  }
  // Searches the whole line, so 'unsafe-inline' or 'unsafe-eval' is caught in directives not
  // listed above as well.
  EXPECT_EQ(std::string(content_policy()).find("unsafe"), std::string::npos) << content_policy();
}

TEST(ShellPolicy, RequestsGetTheAssetSetsFilesWithTheirTypeAndThePolicy) {
  struct Case {
    const char* address;
    const char* key;  // null: not found
    const char* content_type;
  };
  // Query and fragment are cut off before the lookup, so "/index.html?x=1#y" finds "/index.html".
  // The rest must match exactly: "INDEX.html" differs in case and "//index.html" keeps its second
  // slash, so both are not found. A foreign origin is not found even when its path names a real
  // file.
  const Case cases[] = {
      {"tallowby://localhost/index.html", "/index.html", "text/html"},
      {"tallowby://localhost/", "/index.html", "text/html"},
      {"tallowby://localhost", "/index.html", "text/html"},
      {"tallowby://localhost/index.html?x=1#y", "/index.html", "text/html"},
      {"tallowby://localhost/?x=1", "/index.html", "text/html"},
      {"tallowby://localhost/styles.css", "/styles.css", "text/css"},
      {"tallowby://localhost/main.js#top", "/main.js", "text/javascript"},
      {"tallowby://localhost/missing.js", nullptr, "text/plain"},
      {"tallowby://localhost/INDEX.html", nullptr, "text/plain"},
      {"tallowby://localhost//index.html", nullptr, "text/plain"},
      {"tallowby://other/index.html", nullptr, "text/plain"},
      {"https://example.com/index.html", nullptr, "text/plain"},
      {"", nullptr, "text/plain"},
  };
  for (const Case& c : cases) {
    const AssetResponse response =
        response_for_request(embedded_asset_set(), c.address, "index.html");
    // The whole list is compared, so the order of the headers counts and an additional header
    // fails the test. The expectation is the same for found and missing files: a 404 carries the
    // content policy too.
    const std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", c.content_type},
        {"Content-Security-Policy", std::string(content_policy())}};
    EXPECT_EQ(response.content_type, c.content_type) << c.address;
    EXPECT_EQ(response.headers, headers) << c.address;
    if (c.key == nullptr) {
      EXPECT_EQ(response.status, 404) << c.address;
      EXPECT_EQ(response.reason, "Not Found");
      EXPECT_EQ(response.body, "Not found");
      // Leaves before the body comparison below, which needs a real key.
      continue;
    }
    EXPECT_EQ(response.status, 200) << c.address;
    EXPECT_EQ(response.reason, "OK");
    // Compared as a flag: a page file is too long to print usefully on a mismatch.
    EXPECT_TRUE(response.body == find_asset(embedded_asset_set(), c.key)) << c.address;
  }
}

TEST(ShellPolicy, LinkOpenerTakesOnlyQualifyingClicks) {
  struct Case {
    LinkClick click;
    bool taken;
  };
  // Gives the positional flags names, in the order LinkClick takes them.
  const auto click = [](bool primary, bool meta_or_alt, bool ctrl_or_shift, bool new_window,
                        const char* address) {
    return LinkClick{primary, meta_or_alt, ctrl_or_shift, new_window, address};
  };
  const Case cases[] = {
      {click(true, false, false, true, "https://store.tallowby.com/"), true},
      {click(true, false, false, true, "HTTP://store.tallowby.com/"), true},
      {click(true, false, true, false, "mailto:owner@example.test"), true},
      {click(true, false, true, false, "tel:+15550100"), true},
      {click(true, false, false, false, "https://store.tallowby.com/"), false},
      {click(false, false, false, true, "https://store.tallowby.com/"), false},
      {click(true, true, false, true, "https://store.tallowby.com/"), false},
      {click(true, true, true, false, "https://store.tallowby.com/"), false},
      {click(true, false, false, true, "file:///etc/passwd"), false},
      {click(true, false, false, true, "javascript:alert(1)"), false},
      {click(true, false, true, false, "ftp://example.test/"), false},
      {click(true, false, false, true, "httpx://example.test/"), false},
      {click(true, false, false, true, ""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_opener_takes(c.click), c.taken) << c.click.address;
  }
}

TEST(ShellPolicy, NavigationStaysOnTheHubsPage) {
  struct Case {
    LinkClick click;
    Navigation navigation;
  };
  // The modifier flags stay false, so a new window is the one thing that can make a click here
  // qualify for the link opener.
  const auto go = [](bool new_window, bool primary, const char* address) {
    return LinkClick{primary, false, false, new_window, address};
  };
  // The same web address gives different results: a primary click that asks for a new window opens
  // it elsewhere, while without the primary button or without the new window it is refused. A file
  // address is refused in either form, as its scheme does not qualify.
  const Case cases[] = {
      {go(false, false, "tallowby://localhost/index.html"), Navigation::allow},
      {go(false, true, "tallowby://localhost/index.html#recovered"), Navigation::allow},
      // A new window is never opened, not even of the hub's own page.
      {go(true, true, "tallowby://localhost/index.html"), Navigation::refuse},
      {go(true, true, "https://store.tallowby.com/"), Navigation::open_elsewhere},
      {go(true, false, "https://store.tallowby.com/"), Navigation::refuse},
      // A plain click on a web link, a script's navigation and a dropped file stay put.
      {go(false, true, "https://store.tallowby.com/"), Navigation::refuse},
      {go(false, false, "https://store.tallowby.com/"), Navigation::refuse},
      {go(false, false, "file:///etc/hostname"), Navigation::refuse},
      {go(true, true, "file:///etc/hostname"), Navigation::refuse},
      {go(false, false, "tallowby://localhost.evil.test/"), Navigation::refuse},
      {go(false, false, ""), Navigation::refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_navigation(c.click), c.navigation)
        << c.click.address << (c.click.new_window ? " (new window)" : "");
  }
}

TEST(ShellPolicy, OnlyCtrlWAndCtrlQCloseTheWindowTheRestIsThePages) {
  struct Case {
    const char* name;
    KeyPress press;
    KeyAction action;
  };
  // Letters are given in lower case and Shift is a flag of its own, so Shift+W is 'w' with shift
  // set. Closing needs Ctrl and no other modifier; one more sends the key to the page.
  const Case cases[] = {
      {"Ctrl+W", {.letter = 'w', .ctrl = true}, KeyAction::close_window},
      {"Ctrl+Q", {.letter = 'q', .ctrl = true}, KeyAction::close_window},
      {"W alone", {.letter = 'w'}, KeyAction::page},
      {"Shift+W", {.letter = 'w', .shift = true}, KeyAction::page},
      {"Ctrl+Shift+W", {.letter = 'w', .ctrl = true, .shift = true}, KeyAction::page},
      // AltGr arrives as Ctrl+Alt on Windows: a character on some layouts.
      {"Ctrl+Alt+Q", {.letter = 'q', .ctrl = true, .alt = true}, KeyAction::page},
      {"Ctrl+Super+W", {.letter = 'w', .ctrl = true, .meta = true}, KeyAction::page},
      // The page's own: refresh, print; and a key with no letter.
      {"Ctrl+R", {.letter = 'r', .ctrl = true}, KeyAction::page},
      {"Ctrl+P", {.letter = 'p', .ctrl = true}, KeyAction::page},
      {"Ctrl+other key", {.letter = 0, .ctrl = true}, KeyAction::page},
  };
  for (const Case& c : cases) EXPECT_EQ(window_key_action(c.press), c.action) << c.name;
}

TEST(ShellPolicy, ACrashedPageReloadsMarkedRecoveredUntilItKeepsCrashing) {
  using namespace std::chrono_literals;
  CrashRecovery recovery("index.html");
  // The times are handed in by the test, so it runs through the whole recovery window without
  // sleeping.
  const CrashRecovery::Clock::time_point start{};
  const auto reloads = [](const CrashRecovery::Outcome& outcome) {
    return outcome.reload && outcome.address == "tallowby://localhost/index.html#recovered" &&
           outcome.failure.empty();
  };
  // Ends the process at 0 s, 1 s, 2 s and so on until the allowed number of recoveries is used up;
  // each of them still reloads.
  for (int i = 0; i < CrashRecovery::kMostRecoveries; ++i) {
    EXPECT_TRUE(reloads(recovery.page_process_ended(start + i * 1s))) << i;
  }
  // One end more than allowed, while the earlier ones still count: no reload, and a failure text
  // instead.
  const CrashRecovery::Outcome given_up = recovery.page_process_ended(start + 10s);
  EXPECT_FALSE(given_up.reload);
  EXPECT_EQ(given_up.failure, "the page's web process keeps ending");
  // Once the first crash is a window ago, the page gets another chance.
  EXPECT_TRUE(reloads(recovery.page_process_ended(start + CrashRecovery::kRecoveryWindow)));
  // Only the end at 0 s has aged out by now, which frees a single place, and the reload just
  // granted took it. A second end at the same moment therefore finds the limit reached again.
  EXPECT_FALSE(recovery.page_process_ended(start + CrashRecovery::kRecoveryWindow).reload);
}

}  // namespace
