#include "desktop/context/embedded_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace pelorin::desktop {
namespace {

PageBytes source_file(const std::string& name) {
  std::ifstream in(std::string(PELORIN_CONTEXT_UI_DIR) + "/" + name, std::ios::binary);
  return PageBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedPageSet, PagesRoundTripByteForByte) {
  const EmbeddedPageSet pages;
  for (const char* name : {"icon.svg", "index.html", "move.html"}) {
    SCOPED_TRACE(name);
    const PageBytes source = source_file(name);
    ASSERT_FALSE(source.empty());
    auto decoded = pages.get_page(std::string("/") + name);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, source);
  }
}

TEST(EmbeddedPageSet, ListsStoredPagesInOrderStillCompressed) {
  const EmbeddedPageSet pages;
  const auto listed = pages.list_pages();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].key, "/icon.svg");
  EXPECT_EQ(listed[1].key, "/index.html");
  EXPECT_EQ(listed[2].key, "/move.html");
  for (const auto& page : listed) {
    auto decoded = pages.get_page(page.key);
    ASSERT_TRUE(decoded);
    EXPECT_LT(page.stored.size(), decoded->size()) << page.key;  // stored compressed
  }
}

TEST(EmbeddedPageSet, KeysCompareExactly) {
  const EmbeddedPageSet pages;
  for (const char* key : {"index.html", "/Index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "", "/"})
    EXPECT_FALSE(pages.get_page(key)) << key;
  auto first = pages.get_page("/index.html");
  auto second = pages.get_page("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->data(), second->data());
  for (const char* key : {"/index.html", "/nothing"}) {
    const PageCspHashes hashes = pages.page_csp_hashes(key);
    EXPECT_TRUE(hashes.global.empty() && hashes.page.empty());
  }
}

TEST(EmbeddedPageSet, DamagedStreamsGiveNothing) {
  // "hello, page" compressed, then the same stream cut short, with a flipped
  // byte and with bytes after its end.
  const EmbeddedPageSet real;
  const auto listed = real.list_pages();
  const std::span<const std::uint8_t> icon = listed[0].stored;
  const std::vector<std::uint8_t> truncated(icon.begin(), icon.end() - 5);
  std::vector<std::uint8_t> flipped(icon.begin(), icon.end());
  flipped[flipped.size() / 2] ^= 0xFF;
  std::vector<std::uint8_t> trailing(icon.begin(), icon.end());
  trailing.push_back(0x00);
  const std::vector<std::uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0xFF};
  const StoredPage stored[] = {{"/cut", truncated}, {"/flip", flipped}, {"/tail", trailing},
                               {"/junk", garbage},  {"/empty", {}},      {"/ok", icon}};
  const EmbeddedPageSet pages(stored);
  for (const char* key : {"/cut", "/flip", "/tail", "/junk", "/empty"}) EXPECT_FALSE(pages.get_page(key)) << key;
  EXPECT_TRUE(pages.get_page("/ok"));
}

TEST(ServeAppPage, FindsPagesTheWayWindowsNameThem) {
  const EmbeddedPageSet pages;
  struct Case {
    const char* path;
    const char* key;
    const char* mime;
  };
  const Case cases[] = {
      {"index.html", "/index.html", "text/html"}, {"", "/index.html", "text/html"},
      {"/move.html", "/move.html", "text/html"},  {"move", "/move.html", "text/html"},
      {"icon.svg", "/icon.svg", "image/svg+xml"}, {"nowhere/deep", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    auto served = serve_app_page(pages, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->mime_type, c.mime) << c.path;
    EXPECT_EQ(served->content, *pages.get_page(c.key)) << c.path;
  }
}

}  // namespace
}  // namespace pelorin::desktop
