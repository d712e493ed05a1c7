#include "desktop/context/app_context.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

TEST(AppContext, IdentityAndSettings) {
  auto built = app_context_thread(EmbeddedPageSet());
  ASSERT_TRUE(built) << built.error();
  const AppContext& context = *built;
  EXPECT_EQ(context.settings.product_name, "Pelorin");
  EXPECT_EQ(context.settings.version, "0.3.409");
  EXPECT_EQ(context.settings.identifier, "app.pelorin.desktop");
  EXPECT_TRUE(context.settings.windows.empty());
  EXPECT_FALSE(context.settings.tray);
  EXPECT_TRUE(context.settings.macos_private_api);
  EXPECT_FALSE(context.settings.with_global_api);
  EXPECT_EQ(context.settings.frontend_dir, "ui");
  EXPECT_FALSE(context.settings.dev_url);
  EXPECT_EQ(context.settings.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico", "icons/icon.png"}));
  EXPECT_TRUE(context.settings.plugin_settings.empty());
  const SecuritySettings& security = context.settings.security;
  EXPECT_FALSE(security.csp || security.dev_csp || security.headers);
  EXPECT_FALSE(security.freeze_prototype || security.asset_protocol.enable || security.isolation);
  EXPECT_TRUE(security.capabilities.empty());

  EXPECT_EQ(context.package.name, "Pelorin");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 3, 409, "", ""}));
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "Native window for Loomhall (Claude Code / Codex session manager)");
  EXPECT_EQ(context.package.source_name, "pelorin");

  EXPECT_EQ(context.ipc_pattern, IpcPattern::direct);
  EXPECT_FALSE(context.global_api_scripts);
  EXPECT_FALSE(context.tray_icon);
  EXPECT_FALSE(context.app_icon_bytes);
  ASSERT_TRUE(context.pages);
  EXPECT_TRUE(context.pages->get_page("/index.html"));
  EXPECT_EQ(context.access.allowed().size(), 97u);
}

TEST(AppContext, DefaultWindowIconIsTheLightMarkAt32Pixels) {
  const RgbaIcon icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
  // The 3-pixel margin holds only a faint shadow.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (x < 3 || y < 3 || x >= 29 || y >= 29) {
        EXPECT_LE(pixel(x, y)[3], 4) << x << "," << y;
      }
  // Off-white square near its top edge, dark star left of centre, teal dot right.
  auto expect_colour = [&](int x, int y, int r, int g, int b) {
    auto p = pixel(x, y);
    EXPECT_EQ(p[3], 255) << x << "," << y;
    EXPECT_NEAR(p[0], r, 12) << x << "," << y;
    EXPECT_NEAR(p[1], g, 12) << x << "," << y;
    EXPECT_NEAR(p[2], b, 12) << x << "," << y;
  };
  expect_colour(16, 4, 0xF6, 0xF7, 0xF5);
  expect_colour(11, 15, 0x11, 0x18, 0x27);
  expect_colour(22, 16, 0x14, 0xB8, 0xA6);
}

TEST(SemanticVersion, ParsesAndRejects) {
  auto full = parse_semantic_version("1.20.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SemanticVersion{1, 20, 3, "rc.1", "build.5"}));
  for (const char* bad : {"", "0.3", "0.3.409.1", "01.2.3", "a.b.c", "1.2.3-", "1.2.3+", "-1.2.3", "1..3"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

}  // namespace
}  // namespace pelorin::desktop
