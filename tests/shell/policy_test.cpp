// The shell's engine-neutral rules: which addresses are the hub's page, what the
// private scheme serves, and which link clicks go to the default handler.
#include <gtest/gtest.h>

#include "shell/policy.h"

namespace {

using namespace tallowby::shell;

TEST(ShellPolicy, OnlyTheHubOriginIsTheHubsPage) {
  EXPECT_EQ(start_address("index.html"), "tallowby://localhost/index.html");
  EXPECT_EQ(recovery_address("index.html"), "tallowby://localhost/index.html#recovered");
  EXPECT_TRUE(is_hub_address(recovery_address("index.html")));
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
  for (const Case& c : cases) EXPECT_EQ(is_hub_address(c.address), c.hub) << c.address;
}

TEST(ShellPolicy, RequestPathsMapToKeys) {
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
  EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
}

TEST(ShellPolicy, LinkOpenerTakesOnlyQualifyingClicks) {
  struct Case {
    LinkClick click;
    bool taken;
  };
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

}  // namespace
