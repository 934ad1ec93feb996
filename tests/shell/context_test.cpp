// The application context: what start-up assembles for the window, and where the
// web-view engine keeps its data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/context.h"
#include "support/sandbox.h"

namespace {

using tallowby::shell::AppContext;
using tallowby::shell::build_app_context;
using tallowby::shell::embedded_asset_set;

TEST(BuildAppContext, CarriesTheCompiledInPageAndTheStraightRgbaIcon) {
  const auto context = build_app_context(embedded_asset_set());
  ASSERT_TRUE(context.ok()) << context.error();
  const AppContext& c = context.value();
  // Comparing addresses shows that the context points at the compiled-in set itself and not at a
  // copy with equal contents.
  EXPECT_EQ(c.assets, &embedded_asset_set());
  // 32 by 32 pixels at 4 bytes each make 4096. The check has to stop the test on failure, because
  // the pixel lookups below slice at fixed offsets, up to (31 * 32 + 31) * 4 = 4092 for the last
  // corner.
  ASSERT_EQ(c.window_icon.size(), 4096u);
  // Transparent corners, opaque #1768FF just inside them, straight (not premultiplied).
  const auto pixel = [&](int x, int y) { return c.window_icon.subspan((y * 32 + x) * 4, 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  const auto blue = pixel(16, 1);
  EXPECT_EQ(blue[3], 255);
  EXPECT_NEAR(blue[0], 0x17, 2);
  EXPECT_NEAR(blue[1], 0x68, 2);
  EXPECT_NEAR(blue[2], 0xFF, 2);
  // A red value of 255 tells the centre from the blue around it, whose red is near 0x17.
  const auto centre = pixel(16, 16);
  EXPECT_EQ(centre[0], 255);
  EXPECT_EQ(centre[3], 255);
}

TEST(BuildAppContext, RefusesASetWithoutEntryPageOrWithADamagedEntry) {
  using tallowby::shell::AssetEntry;
  using tallowby::shell::AssetSet;
  const auto& real = embedded_asset_set();
  std::vector<AssetEntry> without_index;
  std::vector<AssetEntry> damaged;
  // One pass fills both lists: the first lacks just the entry page, the second is complete until
  // its last entry is altered below.
  for (const AssetEntry& entry : real.entries) {
    if (entry.key != "/index.html") without_index.push_back(entry);
    damaged.push_back(entry);
  }
  // A size that is off by one in a single entry has to be enough to refuse the whole set.
  damaged.back().size += 1;

  const auto no_entry = build_app_context(AssetSet{without_index});
  ASSERT_FALSE(no_entry.ok());
  EXPECT_NE(no_entry.error().find("/index.html"), std::string::npos);
  const auto broken = build_app_context(AssetSet{damaged});
  ASSERT_FALSE(broken.ok());
  // The refusal names the damaged key, so a failed start-up tells which file is at fault.
  EXPECT_NE(broken.error().find(std::string(damaged.back().key)), std::string::npos);
}

TEST(EngineFolders, AreTheHubsOwnFoldersOrNoneAtAll) {
  tallowby::testing::Sandbox sandbox;
  const tallowby::shell::Identity identity;
  const auto folders = tallowby::shell::engine_folders(identity);
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->data,
            tallowby::platform::join_path(sandbox.data_home(), "com.tallowby.dashboard"));
  EXPECT_TRUE(folders->cache.ends_with("com.tallowby.dashboard")) << folders->cache;
  EXPECT_NE(folders->cache, folders->data);
  // Without a per-user folder the engine is told to keep nothing, never to use some
  // shared default.
  sandbox.clear_data_home();
  EXPECT_FALSE(tallowby::shell::engine_folders(identity));
}

}  // namespace
