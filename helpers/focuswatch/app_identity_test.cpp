/*
 * Checks bundle detection against folders built in a temporary directory, plist value extraction
 * on small strings, and the fallback naming of the test process itself.
 */
#include "helpers/focuswatch/app_identity.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pelorin::focuswatch {
namespace {

namespace fs = std::filesystem;

TEST(AppIdentity, OurBundlesAreNamedByTheirInfoPlist) {
  pelorin::test_support::TempDir dir;
  fs::path bundle = dir.path() / "Pelorin (x).app";
  fs::create_directories(bundle / "Contents/MacOS");
  // The "&amp;" in CFBundleName checks that values are unescaped.
  std::ofstream(bundle / "Contents/Info.plist")
      << "<plist><dict>\n  <key>CFBundleIdentifier</key>\n  <string>app.pelorin.x</string>\n"
         "  <key>CFBundleName</key><string>Pelorin &amp; co</string>\n</dict></plist>\n";
  auto got = bundleOfExecutable(bundle / "Contents/MacOS/app.pelorin.x");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->folder, bundle.string());
  EXPECT_EQ(got->identifier, "app.pelorin.x");
  EXPECT_EQ(got->name, "Pelorin & co");

  fs::path bare = dir.path() / "Bare.app";
  fs::create_directories(bare / "Contents/MacOS");
  // A bundle folder without Info.plist is still recognised, with no identifier.
  auto noPlist = bundleOfExecutable(bare / "Contents/MacOS/bare");
  ASSERT_TRUE(noPlist);
  EXPECT_EQ(noPlist->identifier, std::nullopt);

  // Each of these breaks one part of the <X>.app/Contents/MacOS shape: no .app folder, a folder
  // without the extension, or a Resources directory in place of MacOS.
  EXPECT_FALSE(bundleOfExecutable("/usr/bin/true"));
  EXPECT_FALSE(bundleOfExecutable(dir.path() / "Plain/Contents/MacOS/x"));
  EXPECT_FALSE(bundleOfExecutable(bundle / "Contents/Resources/x"));
}

TEST(AppIdentity, PlistStrings) {
  EXPECT_EQ(plistString("<key>K</key><string>v</string>", "K"), "v");
  // An empty string, a non-string value, an unclosed string and an absent key each give none.
  EXPECT_EQ(plistString("<key>K</key><string></string>", "K"), std::nullopt);
  EXPECT_EQ(plistString("<key>K</key><true/><string>v</string>", "K"), std::nullopt);
  EXPECT_EQ(plistString("<key>K</key><string>v", "K"), std::nullopt);
  EXPECT_EQ(plistString("<key>Other</key><string>v</string>", "K"), std::nullopt);
}

TEST(AppIdentity, AProcessWithoutBundleOrDesktopFileIsNamedAfterItsExecutable) {
  // Expects the test binary to lie outside any .app folder and to match no desktop file.
  auto self = identifyProcess(getpid(), std::nullopt);
  auto exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(self.pid, getpid());
  EXPECT_EQ(self.bundle, std::nullopt);
  EXPECT_EQ(self.path, exe.string());
  EXPECT_EQ(self.name, exe.filename().string());
}

}  // namespace
}  // namespace pelorin::focuswatch
