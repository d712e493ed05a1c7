/*
 * Unit tests for the bridge's display-free functions: which call texts parse, which URLs count as
 * app-local, the exact reply texts, and that an event delivery script keeps its payload inside one
 * string literal.
 */
#include "desktop/framework/bridge.h"

#include <gtest/gtest.h>

namespace pelorin::framework::bridge {
namespace {

TEST(BridgeRequest, AcceptsWellFormedCallsAndRejectsTheRest) {
  auto call = parse_request(R"({"id":3,"cmd":"plugin:window|hide","args":{"a":1}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 3);
  EXPECT_EQ(call->command, "plugin:window|hide");
  EXPECT_EQ(call->args, Json({{"a", 1}}));
  auto no_args = parse_request(R"({"id":1,"cmd":"x"})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.is_object());

  // Each is refused under a different rule: not JSON, not an object, no id, a text id, a numeric
  // cmd, array args, and an id beyond double range.
  for (const char* bad : {"", "[]", "{\"cmd\":\"x\"}", "{\"id\":\"1\",\"cmd\":\"x\"}", "{\"id\":1,\"cmd\":5}",
                          "{\"id\":1,\"cmd\":\"x\",\"args\":[1]}", "{\"id\":1e999,\"cmd\":\"x\"}"}) {
    EXPECT_FALSE(parse_request(bad)) << bad;
  }
}

TEST(BridgeOrigin, OnlyAppLocalPagesAreLocal) {
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"pelorin://localhost/index.html", true},
      {"pelorin://localhost/", true},
      {"pelorin://evil/index.html", false},
      {"pelorin://localhost", false},
      {"http://127.0.0.1:4580/?app=1", false},
      {"http://localhost/pelorin://localhost/", false},
      {"", false},
  };
  // The slashless host and a URL that only contains the prefix further on both fail, since only an
  // exact leading prefix counts.
  for (const auto& c : cases) {
    CallSite site = call_site_for("main", c.url);
    EXPECT_EQ(site.local, c.local) << c.url;
    EXPECT_EQ(site.url, c.url);
    EXPECT_EQ(site.window_label, "main");
    EXPECT_EQ(site.webview_label, "main");
  }
}

TEST(BridgeReply, CarriesIdAndResultOrError) {
  // Ids come back as doubles (7.0) and object keys are written in sorted order, which is why
  // "error" comes before "id" in the refusal text.
  EXPECT_EQ(reply_text(7, {true, Json({{"x", 1}}), ""}), R"({"id":7.0,"ok":true,"value":{"x":1}})");
  EXPECT_EQ(reply_text(2, {false, nullptr, not_allowed_text("plugin:window|hide")}),
            R"({"error":"Command plugin:window|hide not allowed by ACL","id":2.0,"ok":false})");
  EXPECT_EQ(not_found_text("placement_info"), "Command placement_info not found");
}

TEST(BridgeEvents, DeliveryScriptQuotesEverythingThePayloadHolds) {
  std::string script = deliver_event_script("e", Json({{"t", "\")</script>\u2028'"}}));
  // One string literal argument, ASCII only, so no payload text can end it.
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  auto open = script.find("(\"");
  ASSERT_NE(open, std::string::npos);
  // Cuts from after "(" to before the final ")", leaving the JSON string literal, which decodes to
  // the message text and then to the message.
  Json literal = Json::parse(script.substr(open + 1, script.size() - open - 2));
  Json message = Json::parse(literal.get<std::string>());
  EXPECT_EQ(message["event"], "e");
  EXPECT_EQ(message["payload"]["t"], "\")</script>\u2028'");
}

}  // namespace
}  // namespace pelorin::framework::bridge
