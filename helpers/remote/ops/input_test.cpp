#include <gtest/gtest.h>

#include "helpers/remote/ops/driver.h"
#include "helpers/remote/ops/fakes.h"
#include "helpers/remote/ops/field_report.h"
#include "helpers/remote/ops/input_ops.h"
#include "helpers/remote/ops/operation_context.h"
#include "helpers/remote/pins.h"
#include "helpers/remote/ops/redaction.h"

namespace pelorin::remote {
namespace {

using json::Json;
using testing::fake_element;
using testing::FakeElement;
using testing::Rig;

// On a 300 x 300 screen, an editor (pid 10) in front with a focused text
// field, a mail app (pid 20) behind, and the product's own window (pid 30)
// nowhere in front; a bank and a notes app are installed but not running.
struct InputRig : Rig {
  InputRig() {
    workspace.apps = {App{10, "org.example.Editor", "editor", true, "/usr/bin/editor", "/usr/bin/editor"},
                      App{20, "org.example.Mail", "mail", true, "/usr/bin/mail", "/usr/bin/mail"},
                      App{30, "app.pelorin.desktop", "app.pelorin.desktop", true,
                          "/opt/Pelorin.app/Contents/MacOS/app.pelorin.desktop",
                          "/opt/Pelorin.app/Contents/MacOS/app.pelorin.desktop"}};
    workspace.front_pid = 10;
    workspace.title = "Draft";
    workspace.installed_apps = {
        {"org.example.Mail", "Mail"}, {"org.example.Bank", "Bank"}, {"org.example.Notes", "Notes"}};
    screen.display_list = {Rect{0, 0, 300, 300}};
    screen.window_list = std::vector<WindowEntry>{
        WindowEntry{1001, 10, "Editor", Rect{0, 0, 100, 100}, 0, 1.0, "Draft"},
        WindowEntry{2001, 20, "Mail", Rect{0, 0, 300, 300}, 0, 1.0, "Inbox"},
    };
    field = fake_element("AXTextField", 10);
    field->val = ax::Value(std::string("hello"));
    ax.focus = field;
    ax.at_point[10] = field;
    ax.at_point[20] = fake_element("AXButton", 20);
    input.on_type = [this](std::u32string_view run) {
      auto& v = std::get<std::string>(*field->val);
      for (char32_t c : run) v += c < 0x80 ? static_cast<char>(c) : '?';
    };
  }
  Json run(Json req) { return dispatch(req, platform); }
  std::shared_ptr<FakeElement> field;
};

TEST(InputChecks, NothingNamedAddsBeforeAndAtOnly) {
  InputRig rig;
  auto r = rig.run({{"op", "click"}, {"x", 10}, {"y", 10}});
  Json front{{"bundle", "org.example.Editor"}, {"name", "editor"}, {"pid", 10}, {"title", "Draft"}};
  EXPECT_EQ(r, (Json{{"ok", true}, {"before", front}, {"at", front}, {"after", front}}));
  // The pointer goes to the point, the checks run, then a press and a release there.
  EXPECT_EQ(rig.input.posted(),
            (std::vector<std::string>{"move 10,10", "move 10,10", "button 1 down", "move 10,10", "button 1 up"}));
  EXPECT_GE(rig.clock.slept(), std::chrono::milliseconds(20 + 30 + 60 + 250));
}

TEST(InputChecks, RefusalsInOrder) {
  struct Case {
    const char* name;
    Json request;
    std::int32_t front;
    std::string refused;  // or the error text
    std::string target;
  };
  const Case cases[] = {
      {"unknown app", {{"op", "key"}, {"key", "a"}, {"app", "nothing"}}, 10, "no-app", ""},
      {"pid of another app", {{"op", "key"}, {"key", "a"}, {"app", "editor"}, {"appPid", 20}}, 10, "no-app", ""},
      {"protected app",
       {{"op", "key"}, {"key", "a"}, {"app", "Mail.app"}, {"protect", {"ORG.EXAMPLE.M"}}},
       10,
       "protected-target",
       "org.example.Mail"},
      {"product in front", {{"op", "type"}, {"text", "x"}, {"guard", {"app.pelorin."}}}, 30, "pelorin-front", ""},
      {"refused prefix",
       {{"op", "key"}, {"key", "a"}, {"refuse", {"org.example."}}},
       10,
       "protected-target",
       "org.example.Editor"},
      {"refuse list with no focus", {{"op", "key"}, {"key", "a"}, {"refuse", {"x"}}}, 0, "protected-target", ""},
      {"only another",
       {{"op", "key"}, {"key", "a"}, {"only", "org.example.mail"}},
       10,
       "not-target",
       "org.example.Editor"},
      {"protected front for typing",
       {{"op", "type"}, {"text", "x"}, {"protect", {"org.example.editor"}}},
       10,
       "protected-target",
       "org.example.Editor"},
      {"own bundle path is protected",
       {{"op", "type"}, {"text", "x"}, {"protect", {"zzz"}}},
       30,
       "protected-target",
       "app.pelorin.desktop"},
      {"protected under the click",
       {{"op", "click"}, {"x", 200}, {"y", 200}, {"protect", {"org.example.mail"}}},
       10,
       "protected-target",
       "org.example.Mail"},
      {"front pin", {{"op", "type"}, {"text", "x"}, {"frontPid", 20}}, 10, "moved", "org.example.Editor"},
      {"window pin", {{"op", "click"}, {"x", 10}, {"y", 10}, {"atPid", 20}}, 10, "moved", "org.example.Editor"},
      {"window pin without pid",
       {{"op", "click"}, {"x", 10}, {"y", 10}, {"atWin", 1001}},
       10,
       "moved",
       "org.example.Editor"},
      {"front of an installed protected app, by identifier",
       {{"op", "front"}, {"app", "ORG.EXAMPLE.BANK"}, {"protect", {"org.example.b"}}},
       10,
       "protected-target",
       "org.example.Bank"},
      {"front of an installed protected app, by name",
       {{"op", "front"}, {"app", "bank.app"}, {"protect", {"org.example.b"}}},
       10,
       "protected-target",
       "org.example.Bank"},
      {"front of an installed app not protected",
       {{"op", "front"}, {"app", "Notes"}, {"protect", {"org.example.b"}}},
       10,
       "no-app",
       ""},
      {"front of an installed app without a protect list",
       {{"op", "front"}, {"app", "org.example.Bank"}},
       10,
       "no-app",
       ""},
      {"front of an app neither running nor installed",
       {{"op", "front"}, {"app", "gone"}, {"protect", {"o"}}},
       10,
       "no-app",
       ""},
  };
  for (const auto& c : cases) {
    InputRig rig;
    rig.workspace.front_pid = c.front;
    rig.workspace.activation_works = false;
    auto r = rig.run(c.request);
    EXPECT_EQ(r["ok"], false) << c.name;
    EXPECT_EQ(r["refused"], c.refused) << c.name << " " << r.dump();
    if (r.contains("target")) EXPECT_EQ(r["target"], c.target) << c.name;
    EXPECT_TRUE(r.contains("at")) << c.name;
    EXPECT_FALSE(r.contains("before")) << c.name;  // refusals never carry the report
    EXPECT_TRUE(rig.input.posted().empty()) << c.name;
  }
}

TEST(InputChecks, ActivationOnlyTargetAndBadPins) {
  InputRig rig;
  auto r = rig.run({{"op", "key"}, {"key", "a"}, {"app", "ORG.EXAMPLE.MAIL"}, {"only", "ORG.example.mail"}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["activated"], true);
  EXPECT_EQ(r["target"], "org.example.Mail");
  EXPECT_EQ(rig.workspace.activated, (std::vector<std::int32_t>{20}));

  InputRig stuck;
  stuck.workspace.activation_works = false;
  auto refused = stuck.run({{"op", "key"}, {"key", "a"}, {"app", "mail"}});
  EXPECT_EQ(refused["refused"], "not-front");
  EXPECT_GE(stuck.clock.slept(), std::chrono::milliseconds(3500));  // 35 polls of 0.1 s, on the fake clock

  for (Json pin : {Json(4.5), Json("4"), Json(true), Json(3000000000LL), Json(nullptr)}) {
    InputRig bad;
    EXPECT_EQ(bad.run({{"op", "click"}, {"atPid", pin}}), (Json{{"ok", false}, {"error", "a pin that isn't a whole number"}}))
        << pin.dump();
  }
  InputRig pinned;
  auto ok = pinned.run({{"op", "click"}, {"x", 10}, {"y", 10}, {"atPid", 10.0}, {"atWin", 1001}, {"frontPid", -1}});
  EXPECT_EQ(ok["pinned"], true) << ok.dump();
  EXPECT_EQ(ok["pinnedWindow"], true);
}

// A precomposed accent and the letter followed by the combining accent are
// the same text wherever the checks and the type result compare texts.
TEST(InputChecks, TextsCompareCanonically) {
  const std::string composed = "org.example.Caf\u00e9";
  EXPECT_TRUE(app_answers("Cafe\u0301.app", App{5, composed, "Caf\u00e9"}));
  EXPECT_TRUE(app_answers("ORG.EXAMPLE.CAFE\u0301", App{5, composed, "x", false}));
  EXPECT_FALSE(app_answers("Cafe", App{5, composed, "Caf\u00e9"}));

  struct Case {
    const char* name;
    Json request;
    Json refused;  // null: the input lands
  };
  const Case cases[] = {
      {"only", {{"op", "key"}, {"key", "a"}, {"only", "org.example.cafe\u0301"}}, nullptr},
      {"refuse prefix", {{"op", "key"}, {"key", "a"}, {"refuse", {"org.example.cafe\u0301"}}}, "protected-target"},
      {"protect prefix", {{"op", "type"}, {"text", "x"}, {"protect", {"ORG.EXAMPLE.CAFE\u0301"}}}, "protected-target"},
  };
  for (const auto& c : cases) {
    InputRig rig;
    rig.workspace.apps[0].bundle = composed;
    auto r = rig.run(c.request);
    if (c.refused.is_null()) {
      EXPECT_EQ(r["target"], composed) << c.name << " " << r.dump();
    } else {
      EXPECT_EQ(r["refused"], c.refused) << c.name << " " << r.dump();
      EXPECT_EQ(r["target"], composed) << c.name;
    }
  }

  // A second instance whose identifier differs only in composition is a twin:
  // without its pid the expected application is not brought forward.
  InputRig twins;
  twins.workspace.apps[0].bundle = composed;
  twins.workspace.apps.push_back(App{11, "org.example.Cafe\u0301", "editor", true, "", ""});
  twins.workspace.front_pid = 30;
  auto r = twins.run({{"op", "key"}, {"key", "a"}, {"guard", {"app.pelorin."}}, {"expect", composed}});
  EXPECT_EQ(r["refused"], "pelorin-front") << r.dump();
  EXPECT_TRUE(twins.workspace.activated.empty());

  // Typing that only recomposes the field's accent changed nothing.
  InputRig typing;
  typing.field->val = ax::Value(std::string("caf\u00e9"));
  typing.input.on_type = [&](std::u32string_view) { typing.field->val = ax::Value(std::string("cafe\u0301")); };
  EXPECT_EQ(typing.run({{"op", "type"}, {"text", "x"}})["valueChanged"], false);
}

TEST(InputOps, ClickPointOffTheScreenLandsOnItsEdge) {
  const std::vector<Rect> one{{0, 0, 1920, 1080}}, two{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
  struct Case {
    double x, y;
    std::vector<Rect> displays;
    ScreenPoint want;
  };
  const Case cases[] = {
      {10, 10, one, {10, 10}},
      {65636, 400, one, {1919, 400}},  // 16 bits on the wire would make it 100
      {3e9, -1e12, one, {1919, 0}},
      {-5, 2000, one, {0, 1079}},
      {5000, -150, two, {3199, -150}},  // the screen spans both displays
      {65636, -40000, {}, {32767, -32768}},
  };
  for (const auto& c : cases) EXPECT_EQ(on_screen(c.x, c.y, c.displays), c.want) << c.x << "," << c.y;

  // The checks judge the point that is clicked: the edge, over the mail window.
  InputRig rig;
  auto r = rig.run({{"op", "click"}, {"x", 65636}, {"y", 10}, {"protect", {"org.example.mail"}}});
  EXPECT_EQ(r["refused"], "protected-target") << r.dump();
  EXPECT_EQ(r["target"], "org.example.Mail");
  InputRig free;
  EXPECT_EQ(free.run({{"op", "click"}, {"x", 65636}, {"y", -7}})["ok"], true);
  EXPECT_EQ(free.input.posted(),
            (std::vector<std::string>{"move 299,0", "move 299,0", "button 1 down", "move 299,0", "button 1 up"}));
}

TEST(Pins, DecisionsAndWhatLiesAtAPoint) {
  EXPECT_EQ(pin_arg(nullptr), PinArg(std::monostate{}));
  Json four(4.0), neg(-2147483647), big(2147483648.0);
  EXPECT_EQ(pin_arg(&four), PinArg(std::int64_t{4}));
  EXPECT_EQ(pin_arg(&neg), PinArg(std::int64_t{-2147483647}));
  EXPECT_EQ(pin_arg(&big), PinArg(PinBad{}));

  EXPECT_TRUE(pin_decision(Desktop{}, 0, std::nullopt));
  EXPECT_FALSE(pin_decision(Desktop{}, 0, 5));
  EXPECT_FALSE(pin_decision(Unread{}, 7, std::nullopt));
  EXPECT_TRUE(pin_decision(AtWindow{7, "a", 5}, 7, 5));
  EXPECT_FALSE(pin_decision(AtWindow{7, "a", 5}, 7, 6));
  EXPECT_FALSE(pin_decision(AtWindow{7, "a", 5}, std::nullopt, 5));
  EXPECT_TRUE(front_decision(3, 0));
  EXPECT_TRUE(front_decision(3, -1));
  EXPECT_FALSE(front_decision(3, 4));

  WinFacts menubar{0, "", "Window Server", 24, 1.0, Rect{0, 0, 500, 25}, 9, "Menubar"};
  WinFacts clear{5, "org.a", "A", 0, 0.0, Rect{0, 0, 500, 500}, 10, ""};
  WinFacts app{6, "org.b", "B", 0, 1.0, Rect{0, 0, 500, 500}, 11, ""};
  WinFacts dock{7, "com.apple.dock", "Dock", 20, 1.0, Rect{0, 0, 500, 500}, 12, ""};
  EXPECT_EQ(top_of(std::vector<WinFacts>{menubar, app}, 5, 5, Hit{6, 11, "org.b"}), AtPoint(AtWindow{0, "Window Server", 9}));
  EXPECT_EQ(top_of(std::vector<WinFacts>{clear, app}, 50, 50, Hit{6, 11, "org.b"}), AtPoint(AtWindow{6, "org.b", 11}));
  EXPECT_EQ(top_of(std::vector<WinFacts>{dock}, 50, 50, Hit{7, 0, "com.apple.dock"}), AtPoint(Desktop{}));
  EXPECT_EQ(top_of(std::vector<WinFacts>{dock, app}, 50, 50, Hit{7, 0, "com.apple.dock"}), AtPoint(AtWindow{6, "org.b", 11}));
  EXPECT_EQ(top_of(std::vector<WinFacts>{app}, 50, 50, std::nullopt), AtPoint(Unread{}));
  EXPECT_EQ(top_of(std::nullopt, 50, 50, Hit{6, 11, "org.b"}), AtPoint(Unread{}));
  EXPECT_EQ(top_of(std::vector<WinFacts>{app}, 50, 50, Hit{6, 99, "org.b"}), AtPoint(Unread{}));
  // Nothing covering the point, or only windows that cannot be seen: the desktop.
  EXPECT_EQ(top_of(std::vector<WinFacts>{}, 50, 50, std::nullopt), AtPoint(Desktop{}));
  EXPECT_EQ(top_of(std::vector<WinFacts>{clear}, 50, 50, std::nullopt), AtPoint(Desktop{}));

  WinFacts unknown{0, "", "X", 0, 1.0, Rect{0, 0, 500, 500}, 13, ""};
  EXPECT_EQ(hit_or_top(Hit{6, 11, "org.b"}, {clear, app}), (Hit{6, 11, "org.b"}));
  EXPECT_EQ(hit_or_top(std::nullopt, {clear, app}), (Hit{6, 11, "org.b"}));
  EXPECT_EQ(hit_or_top(std::nullopt, {clear}), std::nullopt);
  EXPECT_EQ(hit_or_top(std::nullopt, {unknown, app}), std::nullopt);
}

// Where accessibility has no element, the top window of the list is what lies
// at the point; where no window covers it, the desktop does.
TEST(Pins, ProgramsWithoutAccessibilityAndTheDesktop) {
  struct Case {
    const char* name;
    Json request;
    Json want;  // the result's keys that matter
  };
  const Json mail_at_200 = {{"x", 200}, {"y", 200}};  // only the mail window, which has no accessibility
  const Json desktop = {{"x", 350}, {"y", 350}};      // no window
  auto with = [](Json a, const Json& b) {
    a.update(b);
    return a;
  };
  const Case cases[] = {
      {"hit of a window without accessibility", with({{"op", "hit"}}, mail_at_200),
       {{"ok", true}, {"pid", 20}, {"win", 2001}, {"bundle", "org.example.Mail"}}},
      {"hit on the desktop", with({{"op", "hit"}}, desktop), {{"ok", false}, {"error", "no hit"}}},
      {"click pinned to that window", with({{"op", "click"}, {"atPid", 20}, {"atWin", 2001}}, mail_at_200),
       {{"ok", true}, {"pinned", true}, {"pinnedWindow", true}}},
      {"click pinned to another process there", with({{"op", "click"}, {"atPid", 10}}, mail_at_200),
       {{"ok", false}, {"refused", "moved"}, {"target", "org.example.Mail"}}},
      {"click there with an unrelated protect list", with({{"op", "click"}, {"protect", {"org.example.editor"}}}, mail_at_200),
       {{"ok", true}, {"pointChecked", true}}},
      {"click there protected", with({{"op", "click"}, {"protect", {"org.example.mail"}}}, mail_at_200),
       {{"ok", false}, {"refused", "protected-target"}, {"target", "org.example.Mail"}}},
      {"click there with it the only target", with({{"op", "click"}, {"only", "org.example.mail"}}, mail_at_200),
       {{"ok", true}, {"target", "org.example.Mail"}}},
      {"click pinned to the desktop", with({{"op", "click"}, {"atPid", 0}}, desktop), {{"ok", true}, {"pinned", true}}},
      {"click on the desktop with a protect list", with({{"op", "click"}, {"protect", {"org.example."}}}, desktop),
       {{"ok", true}, {"pointChecked", true}}},
      {"click on the desktop pinned to a window", with({{"op", "click"}, {"atPid", 20}}, desktop),
       {{"ok", false}, {"refused", "moved"}, {"target", ""}}},
  };
  for (const auto& c : cases) {
    InputRig rig;
    rig.screen.display_list = {Rect{0, 0, 400, 400}};
    rig.ax.at_point.erase(20);
    auto r = rig.run(c.request);
    for (const auto& [key, value] : c.want.items()) EXPECT_EQ(r[key], value) << c.name << " " << r.dump();
  }
}

TEST(InputOps, TypeRunsOnCodePointBoundariesWithTheFocusPinBeforeEach) {
  InputRig rig;
  auto r = rig.run({{"op", "type"}, {"text", std::string(40, 'b')}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["valueChanged"], true);
  EXPECT_EQ(rig.input.posted().size(), 3u);
  EXPECT_EQ(r["field"], (Json{{"before", Json::array()}, {"after", Json::array()}}));

  // Focus moves to the mail app after the first run: the rest is not typed.
  InputRig moving;
  moving.input.on_event = [&](const std::string& e) {
    if (e.starts_with("type")) moving.workspace.front_pid = 20;
  };
  auto moved = moving.run({{"op", "type"}, {"text", std::string(40, 'b')}, {"frontPid", 10}});
  EXPECT_EQ(moved["refused"], "moved");
  EXPECT_EQ(moved["typed"], 16);
  EXPECT_EQ(moving.input.posted().size(), 1u);

  InputRig secure;
  secure.input.secure = true;
  EXPECT_EQ(secure.run({{"op", "type"}, {"text", "x"}}), (Json{{"ok", false}, {"secure", true}}));
  InputRig peek;
  auto p = peek.run({{"op", "type-peek"}, {"text", "x"}});
  EXPECT_EQ(p["peeked"], true);
  EXPECT_TRUE(peek.input.posted().empty());
}

TEST(InputOps, DoubleClickStopsWhenThePinsStopHolding) {
  InputRig rig;
  int ups = 0;
  rig.input.on_event = [&](const std::string& e) {
    if (e == "button 1 up") ++ups;
    if (ups == 1) rig.screen.window_list->front().pid = 20;  // another window under the point
  };
  auto r = rig.run({{"op", "click"}, {"x", 10}, {"y", 10}, {"double", true}, {"atPid", 10}, {"button", "Right"}});
  EXPECT_EQ(r["refused"], "moved") << r.dump();
  EXPECT_EQ(r["clicked"], 1);
  EXPECT_EQ(std::ranges::count(rig.input.events, "button 1 down"), 1);

  InputRig both;
  both.run({{"op", "click"}, {"x", 10}, {"y", 10}, {"double", true}, {"button", "right"}});
  EXPECT_EQ(std::ranges::count(both.input.events, "button 3 down"), 2);
  EXPECT_EQ(both.input.posted().back(), "button 3 up");
}

TEST(InputOps, KeysHitFrontAndUnlock) {
  InputRig rig;
  EXPECT_EQ(rig.run({{"op", "key"}, {"key", "Return"}}), (Json{{"ok", false}, {"error", "unknown key"}}));
  auto r = rig.run({{"op", "key"}, {"key", "return"}, {"modifiers", {"cmd", "cmd", "super"}}});
  EXPECT_EQ(r["ok"], true);
  // "cmd" holds Control (once) around the key.
  EXPECT_EQ(rig.input.posted(), (std::vector<std::string>{"key 59 down", "key 36 down", "key 36 up", "key 59 up"}));
  EXPECT_EQ(r["field"], (Json{{"before", Json::array()}, {"after", Json::array()}}));

  InputRig moved;
  moved.input.on_event = [&](const std::string& e) {
    if (e.starts_with("key")) moved.ax.focus = fake_element("AXButton", 10);
  };
  auto tab = moved.run({{"op", "key"}, {"key", "tab"}});
  EXPECT_EQ(tab["focusMoved"], true);
  EXPECT_FALSE(tab.contains("field"));

  EXPECT_EQ(rig.run({{"op", "hit"}, {"x", 10}}), (Json{{"ok", false}, {"error", "no hit"}}));
  EXPECT_EQ(rig.run({{"op", "hit"}, {"x", 10}, {"y", 10}}), (Json{{"ok", true}, {"pid", 10}, {"win", 1001}, {"bundle", "org.example.Editor"}}));
  EXPECT_EQ(rig.run({{"op", "front"}}), (Json{{"ok", false}, {"error", "no app"}}));
  EXPECT_EQ(rig.run({{"op", "front"}, {"app", "mail"}})["ok"], true);
  EXPECT_EQ(rig.workspace.front_pid, 20);
  EXPECT_EQ(rig.run({{"op", "front"}, {"app", "gone"}})["refused"], "no-app");

  InputRig unlock;
  EXPECT_EQ(unlock.run({{"op", "unlock"}, {"text", ""}}), (Json{{"ok", false}, {"error", "nothing to type"}}));
  EXPECT_EQ(unlock.run({{"op", "unlock"}, {"text", "pw"}}),
            (Json{{"ok", false}, {"error", "the screen isn't locked (nothing typed)"}}));
  EXPECT_EQ(unlock.input.posted(), (std::vector<std::string>{"wake", "key 56 down", "key 56 up"}));

  InputRig locked;
  locked.workspace.locked = true;
  // Each character by its key in the layout, with the layout's own Shift and third-level keys held as it needs.
  locked.input.keyboard = {{{"p", {33}}, {"W", {25, true}}, {"@", {24, false, true}}}, 50, 92};
  EXPECT_EQ(locked.run({{"op", "unlock"}, {"text", "pW@"}}), (Json{{"ok", true}}));
  EXPECT_EQ(locked.input.posted(),
            (std::vector<std::string>{"wake", "key 56 down", "key 56 up", "code 33 down", "code 33 up", "code 50 down",
                                      "code 25 down", "code 25 up", "code 50 up", "code 92 down", "code 24 down",
                                      "code 24 up", "code 92 up", "key 36 down", "key 36 up"}));
  InputRig untypeable;
  untypeable.workspace.locked = true;
  untypeable.input.keyboard.strokes = {{"p", {33}}};
  EXPECT_EQ(untypeable.run({{"op", "unlock"}, {"text", "p\u00e9p"}})["error"],
            "the saved login has characters this Mac's keyboard layout can't type");
  auto deletes = std::count(untypeable.input.events.begin(), untypeable.input.events.end(), "key 51 down");
  EXPECT_EQ(deletes, 5);  // three characters + 2
  EXPECT_EQ(std::count(untypeable.input.events.begin(), untypeable.input.events.end(), "code 33 down"), 2);
}

TEST(FieldReports, CardLabelsAndReports) {
  struct Label {
    const char* text;
    bool cardish;
    const char* kind;
  };
  const Label labels[] = {{"Card number", true, "number"}, {"CVC", true, "cvc"},         {"Expiry date", true, "exp"},
                          {"Kreditkarte", true, "number"}, {"\u30AB\u30FC\u30C9", true, "number"},
                          {"Panorama Inc", false, ""},     {"Name", false, ""},          {"cc-exp", true, "exp"}};
  for (const auto& l : labels) {
    EXPECT_EQ(label_is_cardish(l.text), l.cardish) << l.text;
    if (l.cardish) EXPECT_EQ(card_label_kind(l.text), l.kind) << l.text;
  }

  InputRig rig;
  rig.field->val = ax::Value(std::string());
  auto label = fake_element("AXStaticText");
  label->val = ax::Value(std::string("Security code"));
  rig.field->title_el = label;
  auto r = rig.run({{"op", "type"}, {"text", "4111 1111 1111 1111"}});
  EXPECT_EQ(r["cardField"], true);
  EXPECT_EQ(r["cardKind"], "cvc");
  EXPECT_EQ(r["field"]["after"], (Json{"4111 1111 1111 1111", "4111111111111111"}));

  // A fieldset two levels up names the expiry; three levels up is too far.
  auto window = fake_element("AXWindow", 10);
  auto fieldset = window->add("AXFieldset");
  fieldset->texts["AXTitle"] = "Expiry";
  auto box = fieldset->add("AXGroup");
  auto inner = box->add("AXTextField");
  rig.ax.focus = inner;
  EXPECT_EQ(focused_card_kind(rig.platform), "exp");
  auto deeper = inner->add("AXGroup")->add("AXTextField");
  rig.ax.focus = deeper;
  EXPECT_EQ(focused_card_kind(rig.platform), std::nullopt);

  // A secure field is never read; its report has no "field".
  auto secret = fake_element("AXTextField", 10);
  secret->texts["AXSubrole"] = "AXSecureTextField";
  secret->val = ax::Value(std::string("4111 1111 1111 1111"));
  rig.ax.focus = secret;
  EXPECT_EQ(focused_value(rig.platform), std::nullopt);
  EXPECT_EQ(field_report(rig.platform, std::nullopt, focused_value(rig.platform)), Json::object());
}

TEST(FieldReports, PeekReplacesTheSelectionClampedToTheValue) {
  const std::string value = "4111 1111 xx";  // 12 UTF-16 units
  const std::string text = "1111 1111";
  struct Case {
    std::optional<ax::Range> selection;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {ax::Range{10, 5}, {"4111 1111 1111 1111"}},    // only the 2 units that exist are replaced
      {ax::Range{99, 3}, {value + text}},              // beyond the end: appended
      {ax::Range{0, 0}, {text + value}},               // a caret at the start: inserted there
      {std::nullopt, {value + text, text + value}},    // no selection: both ways
  };
  for (const auto& c : cases) {
    InputRig rig;
    rig.field->val = ax::Value(value);
    rig.field->selection = c.selection;
    auto r = rig.run({{"op", "type-peek"}, {"text", text}});
    std::vector<std::string> after;
    for (const auto& candidate : c.candidates) {
      for (auto& run : digit_runs(candidate, false, 400)) {
        if (std::find(after.begin(), after.end(), run) == after.end()) after.push_back(run);
      }
    }
    EXPECT_EQ(r["field"]["after"], Json(new_runs(after, digit_runs(value, false, 400)))) << r.dump();
    EXPECT_FALSE(r["field"]["after"].empty());
    EXPECT_EQ(r["field"]["before"], Json::array());
    EXPECT_TRUE(rig.input.posted().empty());
  }
}

}  // namespace
}  // namespace pelorin::remote
