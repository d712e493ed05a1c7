// The notification poller: every cycle it reports the permission words to the
// server, reads the list of notes and asks, posts and removes what changed
// against what it has shown. Pure logic behind a host (NotifyPollerHost): the
// real host (notify.cpp) reaches the server and the notification service,
// tests script it.
//
// Thread contract: run_poller is the poller thread's body; the host's calls
// come from that thread alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/notify/notify_notes.h"

namespace pelorin::desktop {

// What one poll cycle must do with the notification service.
struct PollPlan {
  std::vector<NativeNote> post;     // new or changed notes, in reply order
  std::vector<std::string> remove;  // ids of shown notes that left the list
};

// The poller's record of posted notes: note id -> at-text. A note is posted
// again only when its at-text changes; ids that leave the list are removed
// once and forgotten, so a returning note is posted again.
class PostedNotes {
 public:
  PollPlan apply(const NotifyPollReply& reply);
  std::size_t size() const { return posted_.size(); }

  // A reply body that changed nothing and asked for nothing leaves the record
  // as it was, so the same bytes again would do nothing again: the poller
  // keeps the last such body and its "fast" flag and skips parsing a repeat.
  std::optional<bool> fast_if_quiet_repeat(const std::string& body) const;
  void remember_quiet(std::string body, bool fast);
  void forget_quiet();

 private:
  std::map<std::string, std::string> posted_;
  std::optional<std::string> quiet_body_;
  bool quiet_fast_ = false;
};

inline constexpr std::chrono::milliseconds kPollInterval{2000};
inline constexpr std::chrono::milliseconds kFastPollInterval{500};

// The wait before the next request: 500 ms after a reply that asked for fast
// polling, 2000 ms otherwise (also after any failure).
std::chrono::milliseconds next_poll_delay(const std::optional<NotifyPollReply>& reply);

// The request path with the three permission words (plain lower-case ASCII).
std::string notify_poll_path(const std::string& status, const std::string& style, const std::string& mic);

// What one poll cycle needs of the world; the real one (notify.cpp) uses the
// server, the notification service and the permission words, tests script it.
class NotifyPollerHost {
 public:
  virtual ~NotifyPollerHost() = default;
  // Asks for fresh settings; the answer shows in a later cycle's words.
  virtual void refresh_settings() = 0;
  virtual std::string authorization_word() = 0;
  virtual std::string alert_style_word() = 0;
  virtual std::string microphone_word() = 0;
  // GET `path` with the window ticket; the body of a 2xx reply, or none.
  virtual std::optional<std::string> get(const std::string& path) = 0;
  // Queues a permission request on the main thread.
  virtual void ask(const std::string& name) = 0;
  virtual void post(const NativeNote& note) = 0;
  virtual void remove(const std::vector<std::string>& note_ids) = 0;
};

// One cycle: report the words, read the list, ask, post, remove. Returns the
// wait before the next cycle. A failed request or a body that is not JSON
// changes nothing.
std::chrono::milliseconds run_poll_cycle(NotifyPollerHost& host, PostedNotes& posted);

// The poller thread's body: one cycle after another, each after the wait the
// one before returned. Never returns.
[[noreturn]] void run_poller(NotifyPollerHost& host);

}  // namespace pelorin::desktop
