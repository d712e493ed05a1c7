/*
 * Tests the microphone watch with a scripted RecordingSource, a FakeClock and host callbacks that
 * count parent checks and record the lines written, so each loop of watch_mic can be traced poll
 * by poll.
 */
#include "helpers/micwatch/mic_watch.h"

#include <map>

#include <gtest/gtest.h>

#include "helpers/common/fake_clock.h"

namespace pelorin::micwatch {
namespace {

// Each case runs using_mic and mic_line against one table of process identifiers, checking
// de-duplication, filtering, sorting and which identifier wins.
TEST(MicWatch, WhoUsesTheMicrophone) {
  struct Case {
    const char* name;
    std::vector<RecordingStream> streams;
    std::string line;
  };
  const Case cases[] = {
      {"nothing records", {}, R"({"apps":[]})"},
      {"two streams of one process listed once",
       {{"org.example.Meet", 40, false, false}, {"org.example.Meet", 40, false, false}},
       R"({"apps":[{"bundle":"org.example.Meet","pid":40}]})"},
      {"two processes of one program, lower pid first",
       {{"org.example.Meet", 90, false, false}, {"org.example.Meet", 12, false, false}},
       R"({"apps":[{"bundle":"org.example.Meet","pid":12},{"bundle":"org.example.Meet","pid":90}]})"},
      {"corked and monitor recordings are not listed",
       {{"org.example.Paused", 5, true, false}, {"org.example.Tap", 6, false, true}}, R"({"apps":[]})"},
      {"no identifier sorts first, unknown pid is 0",
       {{"b.app", 3, false, false}, {"", 9, false, false}, {"a.app", std::nullopt, false, false}},
       R"({"apps":[{"bundle":"","pid":9},{"bundle":"a.app","pid":0},{"bundle":"b.app","pid":3}]})"},
      {"the process's identifier, whatever the stream claims",
       {{"org.example.Claimed", 40, false, false}, {"", 12, false, false}, {"org.example.Claimed", 9, false, false}},
       R"({"apps":[{"bundle":"","pid":9},{"bundle":"org.example.Meet","pid":12},{"bundle":"org.example.Meet","pid":40}]})"},
  };
  // Processes 12, 40 and 90 are org.example.Meet, 3 b.app; 9 has no identifier.
  const std::map<int, std::string> programs{{12, "org.example.Meet"}, {40, "org.example.Meet"}, {90, "org.example.Meet"},
                                            {3, "b.app"}};
  // A process missing from the table has no identifier: pid 9 in the last case gives "" and so
  // sorts first.
  BundleOf bundle_of = [&](int pid) {
    auto it = programs.find(pid);
    return it == programs.end() ? std::string() : it->second;
  };
  for (const auto& c : cases) EXPECT_EQ(mic_line(using_mic(c.streams, bundle_of)), c.line) << c.name;
}

using Streams = std::vector<RecordingStream>;
const BundleOf kMeetBundle = [](int) { return std::string("org.example.Meet"); };

struct ScriptedSource : RecordingSource {
  std::vector<std::optional<std::vector<RecordingStream>>> polls;
  std::size_t next = 0;
  std::optional<std::vector<RecordingStream>> recording_streams() override {
    // Once the script runs out, the last poll repeats and next stops growing, so next counts the
    // scripted polls that were taken.
    return next < polls.size() ? polls[next++] : polls.back();
  }
};

TEST(MicWatch, PrintsChangesOnlyUntilTheParentChanges) {
  ScriptedSource source;
  RecordingStream meet{"org.example.Meet", 40, false, false};
  // Poll 3 repeats poll 2 (a stop and start between polls prints nothing).
  source.polls = {Streams{}, Streams{meet}, Streams{meet}, Streams{}, Streams{}};
  helpers::FakeClock clock;
  std::vector<std::string> lines;
  int parent_checks = 0;
  // Five parent checks pass, so five loops each poll and sleep once; the sixth check sees pid 1
  // and ends the watch. Poll 1 prints [], poll 2 prints Meet, poll 3 prints nothing, poll 4 prints
  // [], poll 5 prints nothing.
  MicWatchHost host{100, [&] { return ++parent_checks <= 5 ? pid_t{100} : pid_t{1}; },
                    [&](const std::string& line) { lines.push_back(line); return true; }, kMeetBundle};
  watch_mic(source, clock, host);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"apps":[]})", R"({"apps":[{"bundle":"org.example.Meet","pid":40}]})",
                                             R"({"apps":[]})"}));
  EXPECT_EQ(source.next, 5u);
  EXPECT_EQ(clock.sleeps.size(), 5u);
  for (auto d : clock.sleeps) EXPECT_EQ(d, std::chrono::seconds(2));
}

TEST(MicWatch, EndsWhenTheReaderHasGone) {
  ScriptedSource source;
  source.polls = {Streams{}, Streams{{"x", 1, false, false}}};
  helpers::FakeClock clock;
  int writes = 0;
  // The first write succeeds with []. The second poll's line differs (pid 1, with its identifier
  // from kMeetBundle), its write reports the reader gone, and the watch returns.
  MicWatchHost host{100, [] { return pid_t{100}; }, [&](const std::string&) { return ++writes < 2; }, kMeetBundle};
  watch_mic(source, clock, host);
  EXPECT_EQ(writes, 2);
}

TEST(MicWatch, PollsThatCannotReadTheStreamsPrintNothing) {
  ScriptedSource source;
  RecordingStream meet{"org.example.Meet", 40, false, false};
  // Unreadable first, then recording, then unreadable (the server restarts) while it goes on.
  source.polls = {std::nullopt, Streams{meet}, std::nullopt, std::nullopt, Streams{meet}, Streams{}};
  helpers::FakeClock clock;
  std::vector<std::string> lines;
  // The parent stays the same while scripted polls remain, so there are six polls. The nullopt
  // polls print nothing and leave last unchanged, so the Meet that follows the gap prints nothing
  // either; only the final empty list prints.
  MicWatchHost host{100, [&] { return source.next < source.polls.size() ? pid_t{100} : pid_t{1}; },
                    [&](const std::string& line) { lines.push_back(line); return true; }, kMeetBundle};
  watch_mic(source, clock, host);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"apps":[{"bundle":"org.example.Meet","pid":40}]})", R"({"apps":[]})"}));
}

TEST(MicWatch, AParentGoneBeforeTheFirstPollEndsTheWatchAtOnce) {
  ScriptedSource source;
  source.polls = {Streams{}};
  helpers::FakeClock clock;
  int writes = 0;
  // Started by 100, which had ended by the time the watch began.
  MicWatchHost host{100, [] { return pid_t{1}; }, [&](const std::string&) { return ++writes, true; }, kMeetBundle};
  watch_mic(source, clock, host);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(source.next, 0u);
}

}  // namespace
}  // namespace pelorin::micwatch
