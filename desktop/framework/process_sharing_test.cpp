/*
 * Checks shared_process_key against a table of URLs: http and https pages map to their lower-cased
 * origin whatever their path, query or fragment, while other schemes, scheme-less strings and an
 * empty host map to none.
 */
#include "desktop/framework/process_sharing.h"

#include <gtest/gtest.h>

namespace pelorin::framework {
namespace {

TEST(SharedProcessKey, IsTheWebOriginOfHttpPagesOnly) {
  struct Case {
    const char* url;
    std::optional<std::string> key;
  } cases[] = {
      {"http://127.0.0.1:4580/?app=1", "http://127.0.0.1:4580"},
      {"http://127.0.0.1:4580/pill.html?app=1", "http://127.0.0.1:4580"},
      {"http://127.0.0.1:4580", "http://127.0.0.1:4580"},
      {"http://127.0.0.1:4580#x", "http://127.0.0.1:4580"},
      {"HTTP://LocalHost:4580/", "http://localhost:4580"},
      {"https://127.0.0.1:4580/", "https://127.0.0.1:4580"},
      // A port that starts like the server's is another origin.
      {"http://127.0.0.1:45801/", "http://127.0.0.1:45801"},
      {"pelorin://localhost/index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"http:///x", std::nullopt},
      {"", std::nullopt},
  };
  // Each mismatch is reported with its URL, so the failing entry of the table is named in the
  // output.
  for (const auto& c : cases) EXPECT_EQ(shared_process_key(c.url), c.key) << c.url;
}

}  // namespace
}  // namespace pelorin::framework
