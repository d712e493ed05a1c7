/*
 * Drives run_poll_cycle with a scripted host that records paths, asks, posts (as id@at-text) and
 * removals. It checks the diff cycle by cycle, the words in the request path, the order of asks,
 * that an identical quiet body acts as if parsed again, and the fast and normal delays. One
 * PostedNotes carries across the steps of a test, so each step's expectation depends on the steps
 * before it.
 */
#include "desktop/notify/notify_poller.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelorin::desktop {
namespace {

using std::chrono::milliseconds;

// One step of the poller's diff: a reply (or none for a failure), what is posted and what is removed.
struct DiffStep {
  const char* name;
  std::optional<std::string> reply;  // body text; none: the request failed
  // Expected posts in order, written as id@at-text like ScriptedHost records them.
  std::vector<std::string> posted;
  // Expected removed ids, compared after sorting.
  std::vector<std::string> removed;
  milliseconds delay;
};

class ScriptedHost : public NotifyPollerHost {
 public:
  std::optional<std::string> reply;
  std::vector<std::string> paths, asked, posted, removed;
  int refreshes = 0;
  std::string auth = "unknown";

  void refresh_settings() override { ++refreshes; }
  std::string authorization_word() override { return auth; }
  std::string alert_style_word() override { return "banner"; }
  std::string microphone_word() override { return "granted"; }
  std::optional<std::string> get(const std::string& path) override {
    paths.push_back(path);
    return reply;
  }
  void ask(const std::string& name) override { asked.push_back(name); }
  // Records only the id and at-text, since those decide a repost; a note with no at gives "b@".
  void post(const NativeNote& note) override { posted.push_back(note.id + "@" + note.at_text); }
  void remove(const std::vector<std::string>& ids) override { removed.insert(removed.end(), ids.begin(), ids.end()); }
};

TEST(PollCycle, DiffAgainstWhatIsShown) {
  // Traced: "a" moves from at 1 to at 2 and is posted again, and b leaves and is removed once. The
  // repeated id posts at 3 then at 4, since the record changes in between. "[1,2]" and
  // "notes":"none" list nothing, so everything still recorded is removed. A string at keeps its
  // quotes, as in c@"x".
  const DiffStep steps[] = {
      {"first list posts all", R"({"notes":[{"id":"a","at":1},{"id":"b"}]})", {"a@1", "b@"}, {}, milliseconds(2000)},
      {"unchanged at: nothing, even with a new title",
       R"({"notes":[{"id":"a","at":1,"title":"new"},{"id":"b","title":"x"}]})",
       {},
       {},
       milliseconds(2000)},
      {"changed at: posted again",
       R"({"notes":[{"id":"a","at":2},{"id":"b"}],"fast":true})",
       {"a@2"},
       {},
       milliseconds(500)},
      {"a failed request removes nothing", std::nullopt, {}, {}, milliseconds(2000)},
      {"a body that is not JSON removes nothing", "<html>", {}, {}, milliseconds(2000)},
      {"a note that leaves is removed", R"({"notes":[{"id":"a","at":2}]})", {}, {"b"}, milliseconds(2000)},
      {"and only once", R"({"notes":[{"id":"a","at":2}]})", {}, {}, milliseconds(2000)},
      {"a note that returns is posted again",
       R"({"notes":[{"id":"a","at":2},{"id":"b"}]})",
       {"b@"},
       {},
       milliseconds(2000)},
      {"a repeated id with another at is posted twice",
       R"({"notes":[{"id":"a","at":3},{"id":"a","at":4},{"id":"b"}]})",
       {"a@3", "a@4"},
       {},
       milliseconds(2000)},
      {"invalid notes count as not listed",
       R"({"notes":[{"id":"a","at":4},{"at":1},7,{"id":2}]})",
       {},
       {"b"},
       milliseconds(2000)},
      {"a reply that is not an object removes all", "[1,2]", {}, {"a"}, milliseconds(2000)},
      {"nothing left to remove", R"({"notes":"none"})", {}, {}, milliseconds(2000)},
      {"posted after the emptying",
       R"({"notes":[{"id":"a","at":4},{"id":"c","at":"x"}]})",
       {"a@4", "c@\"x\""},
       {},
       milliseconds(2000)},
      {"notes missing removes all", R"({"fast":true})", {}, {"a", "c"}, milliseconds(500)},
  };
  ScriptedHost host;
  PostedNotes posted;
  for (const auto& step : steps) {
    host.reply = step.reply;
    host.posted.clear();
    host.removed.clear();
    EXPECT_EQ(run_poll_cycle(host, posted), step.delay) << step.name;
    EXPECT_EQ(host.posted, step.posted) << step.name;
    // Removal order follows the record's key order, so the ids are compared sorted.
    std::sort(host.removed.begin(), host.removed.end());
    EXPECT_EQ(host.removed, step.removed) << step.name;
  }
  // Settings are refreshed once per cycle, failed cycles included.
  EXPECT_EQ(host.refreshes, static_cast<int>(std::size(steps)));
  // The last step removed a and c, leaving nothing recorded.
  EXPECT_EQ(posted.size(), 0u);
}

TEST(PollCycle, WordsInThePathAndAsksInOrder) {
  ScriptedHost host;
  PostedNotes posted;
  // The 3 is dropped and the repeated microphone kept, giving four asks.
  host.reply = R"({"ask":["microphone","camera",3,"microphone","notifications"]})";
  run_poll_cycle(host, posted);
  EXPECT_EQ(host.paths.at(0), "/api/notify/native?status=unknown&style=banner&mic=granted");
  EXPECT_EQ(host.asked, (std::vector<std::string>{"microphone", "camera", "microphone", "notifications"}));
  host.auth = "granted";
  host.reply = std::nullopt;
  // This request fails, yet its path already carries the new authorization word, and nothing is
  // asked.
  run_poll_cycle(host, posted);
  EXPECT_EQ(host.paths.at(1), "/api/notify/native?status=granted&style=banner&mic=granted");
  EXPECT_EQ(host.asked.size(), 4u) << "a failed request asks for nothing";
}

TEST(PollCycle, RepeatedBytesActAsIfReadAgain) {
  struct Repeat {
    const char* name;
    const char* body;
    int posts_per_cycle;  // after the first cycle
    int asks_per_cycle;
    milliseconds delay;
  } repeats[] = {
      {"an unchanged list", R"({"notes":[{"id":"a","at":1}],"fast":true})", 0, 0, milliseconds(500)},
      {"a repeated id with two markers is posted twice every time",
       R"({"notes":[{"id":"a","at":1},{"id":"a","at":2}]})", 2, 0, milliseconds(2000)},
      {"asks repeat with the reply", R"({"ask":["microphone"],"notes":[{"id":"a","at":1}]})", 0, 1, milliseconds(2000)},
  };
  // After the first cycle each body comes three more times. The unchanged list is answered from
  // the quiet memory with its fast delay. The other two bodies act each time and so are parsed
  // again.
  for (const auto& r : repeats) {
    ScriptedHost host;
    PostedNotes posted;
    host.reply = r.body;
    run_poll_cycle(host, posted);
    for (int cycle = 0; cycle < 3; ++cycle) {
      host.posted.clear();
      host.asked.clear();
      EXPECT_EQ(run_poll_cycle(host, posted), r.delay) << r.name;
      EXPECT_EQ(static_cast<int>(host.posted.size()), r.posts_per_cycle) << r.name;
      EXPECT_EQ(static_cast<int>(host.asked.size()), r.asks_per_cycle) << r.name;
    }
    // The same bytes after a change: the change is undone in full.
    host.reply = R"({"notes":[]})";
    // The empty list removes a and clears the quiet memory, so the original body posts a again.
    run_poll_cycle(host, posted);
    host.posted.clear();
    host.reply = r.body;
    run_poll_cycle(host, posted);
    EXPECT_FALSE(host.posted.empty()) << r.name << ": a returning note is posted again";
  }
}

TEST(PollInterval, FastOnlyAfterAReplyThatAsksForIt) {
  NotifyPollReply fast;
  fast.fast = true;
  EXPECT_EQ(next_poll_delay(fast), milliseconds(500));
  EXPECT_EQ(next_poll_delay(NotifyPollReply{}), milliseconds(2000));
  EXPECT_EQ(next_poll_delay(std::nullopt), milliseconds(2000));
}

}  // namespace
}  // namespace pelorin::desktop
