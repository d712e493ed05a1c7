/*
 * Tests the escaping in the autostart entry text and a full enable, check and disable cycle in a
 * temporary folder.
 */
#include "desktop/framework/login_item.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "testing/temp_dir.h"

namespace pelorin::framework {
namespace {

TEST(LoginItem, EntryStartsTheProgramHiddenWithItsPathQuoted) {
  LoginItem item{"/x", "app.pelorin.desktop", "Pelorin\nExec=evil", "/opt/My \"App\" $HOME 100%/bin/app"};
  std::string text = autostart_entry_text(item);
  // The newline in the name becomes a space, so "Exec=evil" stays inside the Name value.
  EXPECT_NE(text.find("\nName=Pelorin Exec=evil\n"), std::string::npos) << text;
  // The quote and $ each get a backslash, which the string level doubles to two, and % is doubled
  // to %%.
  EXPECT_NE(text.find("\nExec=\"/opt/My \\\\\"App\\\\\" \\\\$HOME 100%%/bin/app\" --hidden\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
}

TEST(LoginItem, EnableAndDisable) {
  pelorin::test_support::TempDir dir;
  LoginItem item{(dir.path() / "autostart").string(), "app.pelorin.desktop", "Pelorin", "/usr/bin/app"};
  EXPECT_FALSE(login_item_enabled(item));
  ASSERT_TRUE(enable_login_item(item));
  EXPECT_TRUE(login_item_enabled(item));
  // The file name appends .desktop to the identifier even though the identifier already ends in
  // .desktop.
  auto text = files::read_all(dir.path() / "autostart" / "app.pelorin.desktop.desktop");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, autostart_entry_text(item));
  ASSERT_TRUE(disable_login_item(item));
  EXPECT_FALSE(login_item_enabled(item));
}

}  // namespace
}  // namespace pelorin::framework
