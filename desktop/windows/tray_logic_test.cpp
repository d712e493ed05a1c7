/*
 * Checks the tray logic against table cases and a fake host. The look table covers each state
 * branch, wrongly typed members, non-object and unparsable replies, and labels with markup that
 * must stay literal. The menu test pins each id's MenuChoice and the show, post, quit order of
 * carry_out. FakeTrayHost serves queued replies and records sleeps, pill requests and applied
 * states, so the poller tests can check when states are applied and how often the pill is asked
 * for, with sleep time summed instead of waited.
 */
#include "desktop/windows/tray_logic.h"

#include <gtest/gtest.h>

#include <deque>

namespace pelorin::desktop {
namespace {

TEST(TrayLook, StateTable) {
  // With exceptions off, nlohmann's parse returns a discarded value instead of throwing, so bad
  // text such as "" reaches tray_look as a non-object.
  auto look = [](const char* text) { return tray_look(Json::parse(text, nullptr, false)); };
  struct Case {
    const char* what;
    const char* reply;
    bool active;
    const char* title;
    const char* tooltip;
    const char* status;
    bool status_enabled;
    const char* toggle;
    bool toggle_enabled;
    const char* pause;
    bool pause_enabled;
  } cases[] = {
      {"paused with warn and unlock", R"({"state":"paused","warn":true,"unlock":true,"label":"Call with Ana"})", true,
       "\u26a0", "Pelorin \u00b7 Call with Ana", "Call with Ana", true, "Stop and write up", true, "Resume", true},
      {"recording", R"({"state":"recording","label":"Rec"})", true, "", "Pelorin \u00b7 Rec", "Rec", false,
       "Stop and write up", true, "Pause", true},
      {"only state writing", R"({"state":"writing"})", false, "", "Pelorin \u00b7 Not taking notes",
       "Not taking notes", false, "Take notes now", false, "Pause", false},
      {"ask", R"({"state":"ask"})", false, "", "Pelorin \u00b7 Not taking notes", "Not taking notes", false,
       "Take notes on this call", true, "Pause", false},
      {"letter case differs", R"({"state":"Recording"})", false, "", "Pelorin \u00b7 Not taking notes",
       "Not taking notes", false, "Take notes now", true, "Pause", false},
      {"unlisted state", R"({"state":"dreaming"})", false, "", "Pelorin \u00b7 Not taking notes", "Not taking notes",
       false, "Take notes now", true, "Pause", false},
      {"wrong types take defaults",
       R"({"state":1,"label":["x"],"warn":"true","unlock":1})", false, "", "Pelorin \u00b7 Not taking notes",
       "Not taking notes", false, "Take notes now", true, "Pause", false},
      {"not an object", R"([1,2])", false, "", "Pelorin \u00b7 Not taking notes", "Not taking notes", false,
       "Take notes now", true, "Pause", false},
      {"no reply (unparsable empty text)", "", false, "", "Pelorin \u00b7 Not taking notes", "Not taking notes",
       false, "Take notes now", true, "Pause", false},
      {"markup and mnemonics stay literal", R"({"label":"<b>_Notes</b> & co"})", false, "",
       "Pelorin \u00b7 <b>_Notes</b> & co", "<b>_Notes</b> & co", false, "Take notes now", true, "Pause", false},
  };
  // SCOPED_TRACE labels any failure with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrayLook got = look(c.reply);
    EXPECT_EQ(got.active_icon, c.active);
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.tooltip, c.tooltip);
    EXPECT_EQ(got.status_text, c.status);
    EXPECT_EQ(got.status_enabled, c.status_enabled);
    EXPECT_EQ(got.toggle_text, c.toggle);
    EXPECT_EQ(got.toggle_enabled, c.toggle_enabled);
    EXPECT_EQ(got.pause_text, c.pause);
    EXPECT_EQ(got.pause_enabled, c.pause_enabled);
  }
}

TEST(TrayMenu, ChoicesAndOrder) {
  struct Case {
    const char* id;
    MenuChoice expected;
  } cases[] = {
      {"open", {true, "/api/pill/open", R"({"raise":false})", false}},
      {"toggle", {false, "/api/pill/toggle", "{}", false}},
      {"pause", {false, "/api/pill/pause", "{}", false}},
      {"status", {false, "/api/passwords/unlock/touch-id", "{}", false}},
      {"settings", {true, "/api/pill/panel", "{}", false}},
      {"quit", {false, "", "", true}},
      {"app-settings", {}},
      {"", {}},
  };
  // "app-settings" and "" are not tray ids, so both give the empty choice.
  for (const auto& c : cases) EXPECT_EQ(tray_menu_choice(c.id), c.expected) << c.id;
  EXPECT_EQ(app_menu_choice("app-settings"), (MenuChoice{true, "/api/pill/settings", "{}", false}));
  EXPECT_EQ(app_menu_choice("open"), MenuChoice{});

  std::vector<std::string> log;
  MenuActions actions{[&] { log.push_back("show"); },
                      [&](std::string path, std::string body) { log.push_back("post " + path + " " + body); },
                      [&] { log.push_back("quit"); }};
  // open gives show then post, quit gives only quit, and an unknown id gives nothing, so the log
  // has three entries.
  carry_out(tray_menu_choice("open"), actions);
  carry_out(tray_menu_choice("quit"), actions);
  carry_out(tray_menu_choice("nothing"), actions);
  EXPECT_EQ(log, (std::vector<std::string>{"show", R"(post /api/pill/open {"raise":false})", "quit"}));
}

class FakeTrayHost : public TrayPollerHost {
 public:
  // Sleeps are summed, not waited, so a five-minute wait costs nothing.
  void sleep(std::chrono::milliseconds d) override { slept += d; }
  bool server_is_up() override { return up; }
  std::optional<std::string> get_tray_state() override {
    // An empty queue acts as a failed request.
    if (replies.empty()) return std::nullopt;
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
  bool create_pill() override {
    ++pill_requests;
    // A pill can come into being only while the server is up; once set, it stays until the test
    // clears it.
    if (up) pill = true;
    return pill;
  }
  void apply_tray_state(const Json& state) override { applied.push_back(state); }

  bool up = false;
  bool pill = false;
  int pill_requests = 0;
  std::chrono::milliseconds slept{0};
  std::deque<std::optional<std::string>> replies;
  std::vector<Json> applied;
};

TEST(TrayPoller, AppliesChangedTextsOnceAndResetsWhenTheServerGoes) {
  FakeTrayHost host;
  host.up = true;
  TrayPoller poller(host);
  // Server up from the start: no sleeping and a single pill request.
  poller.wait_for_server();
  EXPECT_EQ(host.slept.count(), 0);
  EXPECT_TRUE(host.pill);
  host.replies = {R"({"state":"recording"})", R"({"state":"recording"})", R"({"state": "recording"})",
                  std::nullopt, std::nullopt};
  for (int i = 0; i < 5; ++i) poller.poll_once();
  ASSERT_EQ(host.applied.size(), 3u);  // same text once; white space differs: again; no reply: defaults once
  // Texts 1 and 3 parse to equal JSON, so the first two applied states match; the first failure
  // applies null, and the second is skipped as unchanged text.
  EXPECT_EQ(host.applied[0], host.applied[1]);
  EXPECT_TRUE(host.applied[2].is_null());
  // Five polls at 2 s each.
  EXPECT_EQ(host.slept, std::chrono::seconds(10));
  // pill_made_ was set during the wait, so the polls do not ask again.
  EXPECT_EQ(host.pill_requests, 1);
}

TEST(TrayPoller, ServerDownAtStartWaitsFiveMinutesAndMakesThePillOnceItAnswers) {
  FakeTrayHost host;
  TrayPoller poller(host);
  poller.wait_for_server();
  // 600 rounds of 500 ms with the server down; the pill request at the end fails because the
  // server is not up.
  EXPECT_EQ(host.slept, std::chrono::minutes(5));
  EXPECT_FALSE(host.pill);
  poller.poll_once();
  EXPECT_TRUE(host.applied.empty()) << "no reply while nothing was shown: the tray keeps its initial look";
  host.up = true;
  // The server now answers, so this poll asks for the pill again and gets it.
  poller.poll_once();
  EXPECT_TRUE(host.pill);
  int requests = host.pill_requests;
  host.pill = false;  // the user closed it: it is not made again
  poller.poll_once();
  // pill_made_ stays true, so no further request is made.
  EXPECT_EQ(host.pill_requests, requests);
}

}  // namespace
}  // namespace pelorin::desktop
