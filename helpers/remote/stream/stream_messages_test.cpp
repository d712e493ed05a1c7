#include "helpers/remote/stream/stream_messages.h"

#include <gtest/gtest.h>

namespace pelorin::remote::stream {
namespace {

TEST(Hello, TokenTrimmedAndDisplaysListed) {
  std::vector<DisplayEntry> displays{{1, "Left", {0, 0, 1920, 1080}, 1, true}, {2, "Display", {1920, 0, 1280, 1024}, 2, false}};
  EXPECT_EQ(json::dump(hello_message(" \tabc123\r\n", displays, true, false)),
            R"({"token":"abc123","displays":[)"
            R"({"id":1,"name":"Left","x":0.0,"y":0.0,"width":1920.0,"height":1080.0,"scale":1.0,"main":true},)"
            R"({"id":2,"name":"Display","x":1920.0,"y":0.0,"width":1280.0,"height":1024.0,"scale":2.0,"main":false}],)"
            R"("codecs":["h264","jpeg"],"screen":true,"trusted":false})");
  EXPECT_EQ(hello_message("t", std::vector<DisplayEntry>(20), false, false)["displays"].size(), kMaxDisplays);
  EXPECT_EQ(hello_message("a b\n", {}, false, false)["token"], "a b");  // inner blanks kept
}

TEST(InputSequence, Conversion) {
  struct Case {
    json::Json msg;
    std::int64_t n;
  };
  const Case cases[] = {
      {json::Json::object(), 0}, {{{"n", 7}}, 7},          {{{"n", "7"}}, 0},
      {{{"n", 7.9}}, 7},         {{{"n", -1e300}}, INT64_MIN}, {{{"n", 1e300}}, INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(input_sequence(c.msg), c.n) << c.msg.dump();
}

}  // namespace
}  // namespace pelorin::remote::stream
