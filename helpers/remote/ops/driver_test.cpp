#include "helpers/remote/ops/driver.h"

#include <gtest/gtest.h>

#include "helpers/remote/ops/fakes.h"

namespace pelorin::remote {
namespace {

using json::Json;
using testing::Rig;

TEST(Driver, PermissionModesAndUnknownMode) {
  Rig rig;
  rig.access.is_trusted = false;
  EXPECT_EQ(run_one_shot(std::vector<std::string>{"prog"}, rig.platform).result,
            (Json{{"trusted", false}, {"screen", true}}));
  EXPECT_EQ(run_one_shot(std::vector<std::string>{"prog", "--screen-prompt"}, rig.platform).result,
            (Json{{"screen", true}}));
  EXPECT_EQ(run_one_shot(std::vector<std::string>{"prog", "--prompt"}, rig.platform).result, (Json{{"trusted", true}}));
  EXPECT_TRUE(rig.access.prompted);
  EXPECT_EQ(run_one_shot(std::vector<std::string>{"prog", "--bogus"}, rig.platform).result,
            (Json{{"ok", false}, {"error", "bad request"}}));
}

TEST(Driver, MalformedRequestsAreBadAndStayUnlessTheyMayHoldAPassword) {
  struct Case {
    const char* name;
    const char* text;
    bool file_stays;
  };
  const Case cases[] = {
      {"array", "[1,2]", true},
      {"op a number", R"({"op":5})", true},
      {"not json", "{", true},
      {"unlock without a string op", R"({"op":["unlock"],"text":"hunter2"})", false},
      {"broken unlock", R"({"op":"unlock","text":"hunter2")", false},
      {"broken unlock spelled with escapes", R"({"op":"unl\u006Fck","text":"hunter2")", false},
      {"unlock in escapes without a string op", R"({"\u006fp":["\u0075nlock"],"text":"hunter2"})", false},
      {"an escaped backslash before u006f", R"({"op":"unl\\u006fck")", true},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.write("req.json", c.text);
    auto outcome = run_one_shot(std::vector<std::string>{"p", "run", "--in", rig.path("req.json")}, rig.platform);
    EXPECT_EQ(outcome.result, (Json{{"ok", false}, {"error", "bad request"}})) << c.name;
    EXPECT_EQ(std::filesystem::exists(rig.dir / "req.json"), c.file_stays) << c.name;
  }
}

TEST(Driver, RequestDeletedThenDispatchedWithTrustGate) {
  struct Case {
    const char* op;
    bool trusted;
    Json want;
  };
  const Case cases[] = {
      {"caps", false, Json{{"ok", true}, {"pins", true}, {"pinLevel", 3}}},
      {"Caps", false, Json{{"ok", false}, {"trusted", false}}},
      {"Caps", true, Json{{"ok", false}, {"error", "unknown operation"}}},
      {"dialogs", false, Json{{"ok", false}, {"trusted", false}}},
      {"dialogs", true, Json{{"ok", true}, {"dialogs", Json::array()}}},
      {"windows", false, Json{{"ok", true}, {"windows", Json::array()}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.access.is_trusted = c.trusted;
    rig.write("req.json", Json{{"op", c.op}}.dump());
    auto outcome = run_one_shot(std::vector<std::string>{"p", "run", "--in", rig.path("req.json"), "--out",
                                                         rig.path("out.json")},
                                rig.platform);
    EXPECT_EQ(outcome.result, c.want) << c.op;
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "req.json")) << c.op;
  }
}

TEST(Driver, PressChecksItsRequestThenFindsNoDialog) {
  Rig rig;
  EXPECT_EQ(dispatch(Json{{"op", "press"}, {"window", 3}}, rig.platform), (Json{{"ok", false}, {"error", "bad request"}}));
  EXPECT_EQ(dispatch(Json{{"op", "press"}, {"window", 3}, {"pid", 4}, {"owner", "SecurityAgent"}, {"button", "OK"},
                          {"title", ""}},
                     rig.platform),
            (Json{{"ok", false}, {"refused", "gone"}}));
}

}  // namespace
}  // namespace pelorin::remote
