#include "helpers/remote/ops/ax_ops.h"

#include <gtest/gtest.h>

#include "helpers/remote/ops/driver.h"
#include "helpers/remote/ops/fakes.h"

namespace pelorin::remote {
namespace {

using json::Json;
using testing::fake_element;
using testing::Rig;

// Window 0: a group holding a button and a text field; window 1: childless.
struct AxRig : Rig {
  AxRig() {
    workspace.apps = {App{7, "org.example.Mail", "mail"}, App{8, "org.example.mail", "mail two"}};
    auto w0 = fake_element("AXWindow", 7);
    w0->texts["AXTitle"] = "Inbox";
    auto group = w0->add("AXGroup");
    auto button = group->add("AXButton");
    button->texts["AXTitle"] = "Send";
    button->is_enabled = true;
    button->is_focused = false;
    button->pos = ax::Point{10, 20};
    button->sz = ax::Size{30, 40};
    auto field = group->add("AXTextField");
    field->texts["AXSubrole"] = "AXSecureTextField";
    field->val = ax::Value(std::string("hunter2"));
    field->is_focused = true;
    auto w1 = fake_element("AXWindow", 7);
    w1->texts["AXTitle"] = "";
    ax.windows[7] = {w0, w1};
  }
  Json run(Json req) {
    req["op"] = "ax";
    return dispatch(req, platform);
  }
};

TEST(Ax, FlatDepthFirstListWithPathsAndNoSecureValue) {
  AxRig rig;
  auto r = rig.run({{"bundle", "ORG.EXAMPLE.MAIL"}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["windows"], 2);
  EXPECT_EQ(r["cut"], false);
  EXPECT_EQ(r["secureInput"], false);
  ASSERT_EQ(r["nodes"].size(), 5u);
  std::vector<std::string> paths;
  for (auto& n : r["nodes"]) paths.push_back(n["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"0", "0.0", "0.0.0", "0.0.1", "1"}));
  EXPECT_EQ(r["nodes"][2], (Json{{"role", "AXButton"}, {"depth", 2}, {"path", "0.0.0"}, {"secure", false},
                                 {"title", "Send"}, {"enabled", true}, {"x", 10.0}, {"y", 20.0}, {"w", 30.0}, {"h", 40.0}}));
  const Json& field = r["nodes"][3];
  EXPECT_EQ(field["secure"], true);
  EXPECT_FALSE(field.contains("value"));
  EXPECT_EQ(field["focused"], true);
  EXPECT_FALSE(r["nodes"][4].contains("title"));  // empty texts are left out
}

TEST(Ax, LimitsClampAndCut) {
  struct Case {
    Json max, depth;
    std::size_t nodes;
    bool cut;
  };
  const Case cases[] = {
      {0, nullptr, 1, true},   {-5, nullptr, 1, true}, {2, nullptr, 2, true},     {nullptr, 1, 3, true},
      {99999, 500, 5, false},  {"3", "x", 5, false},   {1e300, -1e300, 3, true},
  };
  for (const auto& c : cases) {
    AxRig rig;
    Json req{{"bundle", "org.example.mail"}};
    if (!c.max.is_null()) req["max"] = c.max;
    if (!c.depth.is_null()) req["depth"] = c.depth;
    auto r = rig.run(req);
    EXPECT_EQ(r["nodes"].size(), c.nodes) << req.dump();
    EXPECT_EQ(r["cut"], c.cut) << req.dump();
  }
}

TEST(Ax, NumbersLongTextsAndMissingApps) {
  AxRig rig;
  auto slider = rig.ax.windows[7][1]->add("AXSlider");
  slider->val = ax::Value(0.25);
  auto label = rig.ax.windows[7][1]->add("AXStaticText");
  label->val = ax::Value(std::string(2500, 'a'));
  auto r = rig.run({{"bundle", "org.example.mail"}});
  EXPECT_EQ(r["nodes"][5]["value"], "0.25");
  EXPECT_EQ(r["nodes"][6]["value"].get<std::string>().size(), 2000u);

  EXPECT_EQ(rig.run({{"bundle", ""}}), (Json{{"ok", false}, {"error", "no-app"}}));
  EXPECT_EQ(rig.run({{"bundle", "org.example.none"}}), (Json{{"ok", false}, {"error", "no-app"}}));
  rig.ax.windows.clear();
  EXPECT_EQ(rig.run({{"bundle", "org.example.mail"}}),
            (Json{{"ok", true}, {"nodes", Json::array()}, {"secureInput", false}, {"windows", 0}, {"cut", false}}));
}

// A window of 1,500 labels, each with five long texts: the answer stops at
// its bound in bytes as written (escapes included), says it is cut, and the
// walk reads no label past the last one listed.
TEST(Ax, AnswerStopsAtItsBoundInBytes) {
  std::string marks = "N";
  for (int i = 0; i < 40000; ++i) marks += "\u0301";  // one character of 40,000 marks, cut at 64,000 bytes
  const std::pair<const char*, std::string> cases[] = {
      {"one character of 40,000 marks", marks},
      {"2,000 control characters, written as six bytes each", std::string(2000, '\x01')},
  };
  for (const auto& [what, text] : cases) {
    AxRig rig;
    auto window = fake_element("AXWindow", 7);
    auto label = fake_element("AXStaticText", 7);
    for (const char* attribute : {"AXTitle", "AXDescription", "AXHelp", "AXPlaceholderValue"})
      label->texts[attribute] = text;
    label->val = ax::Value(text);
    window->kids.assign(1500, label);
    rig.ax.windows[7] = {window};
    auto r = rig.run({{"bundle", "org.example.mail"}, {"max", 5000}});
    std::size_t written = json::dump(r).size();
    EXPECT_EQ(r["cut"], true) << what;
    EXPECT_LE(written, kMaxAxAnswerBytes) << what;
    EXPECT_GT(written, kMaxAxAnswerBytes * 3 / 4) << what;
    ASSERT_GT(r["nodes"].size(), 1u) << what;
    EXPECT_EQ(r["nodes"].back()["value"], Json(r["nodes"].back()["title"])) << what;
    EXPECT_LE(label->value_reads, static_cast<int>(r["nodes"].size())) << what;
  }
}

TEST(Ax, IdentifierMatchesInAnyCaseAndComposition) {
  AxRig rig;
  rig.workspace.apps.push_back(App{9, "org.example.Caf\u00e9", "cafe"});
  rig.ax.windows[9] = {fake_element("AXWindow", 9)};
  EXPECT_EQ(rig.run({{"bundle", "ORG.EXAMPLE.CAFE\u0301"}})["windows"], 1);
  EXPECT_EQ(rig.run({{"bundle", "org.example.cafe"}}), (Json{{"ok", false}, {"error", "no-app"}}));
}

}  // namespace
}  // namespace pelorin::remote
