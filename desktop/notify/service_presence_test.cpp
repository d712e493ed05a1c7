#include "desktop/notify/service_presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::desktop {
namespace {

enum class Event { owner_came, owner_left, ask_sent, ask_answered, ask_failed };

// One event and the status word stored after it.
struct Step {
  Event event;
  const char* word;
};

struct PresenceCase {
  const char* name;
  std::vector<Step> steps;
};

std::optional<bool> apply(ServicePresence& presence, Event event) {
  switch (event) {
    case Event::owner_came:
      return presence.owner_came();
    case Event::owner_left:
      return presence.owner_left();
    case Event::ask_sent:
      presence.ask_sent();
      return std::nullopt;
    case Event::ask_answered:
      return presence.ask_answered(true);
    case Event::ask_failed:
      return presence.ask_answered(false);
  }
  return std::nullopt;
}

TEST(ServicePresence, TheWordWaitsForAPendingStart) {
  const PresenceCase cases[] = {
      {"a service the bus starts slowly: the watch's first report of no owner is no news",
       {{Event::ask_sent, "unknown"},
        {Event::owner_left, "unknown"},
        {Event::owner_came, "granted"},
        {Event::ask_answered, "granted"}}},
      {"the watch's first report before any ask is no news either",
       {{Event::owner_left, "unknown"}, {Event::ask_sent, "unknown"}, {Event::ask_answered, "granted"}}},
      {"no service to start: the failed ask tells",
       {{Event::ask_sent, "unknown"}, {Event::owner_left, "unknown"}, {Event::ask_failed, "denied"}}},
      {"a service that leaves is gone at once, and one that comes is there at once",
       {{Event::owner_came, "granted"}, {Event::owner_left, "denied"}, {Event::owner_came, "granted"}}},
      {"a service that leaves while a start is pending waits for the ask",
       {{Event::owner_came, "granted"},
        {Event::owner_left, "denied"},
        {Event::ask_sent, "denied"},
        {Event::owner_came, "granted"},
        {Event::owner_left, "granted"},
        {Event::ask_failed, "denied"}}},
      {"an ask that times out just as the service came does not count against it",
       {{Event::ask_sent, "unknown"}, {Event::owner_came, "granted"}, {Event::ask_failed, "granted"}}},
      {"with the start answered, a leaving owner counts again",
       {{Event::ask_sent, "unknown"},
        {Event::owner_came, "granted"},
        {Event::ask_answered, "granted"},
        {Event::owner_left, "denied"}}},
  };
  for (const auto& c : cases) {
    ServicePresence presence;
    std::string word = "unknown";
    for (size_t i = 0; i < c.steps.size(); ++i) {
      if (auto answers = apply(presence, c.steps[i].event)) word = *answers ? "granted" : "denied";
      EXPECT_EQ(word, c.steps[i].word) << c.name << ", step " << i + 1;
    }
  }
}

}  // namespace
}  // namespace pelorin::desktop
