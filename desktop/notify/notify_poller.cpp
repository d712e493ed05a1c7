/*
 * Runs one poll: it refreshes settings, fetches the list with the three permission words, and
 * queues asks. It then diffs the notes against PostedNotes to post and remove. A reply that caused
 * no ask, post or removal is remembered by its exact bytes, so an identical next body skips
 * parsing and returns the delay it chose before. Any cycle that acted clears that memory.
 */
#include "desktop/notify/notify_poller.h"

#include <set>
#include <thread>

namespace pelorin::desktop {

PollPlan PostedNotes::apply(const NotifyPollReply& reply) {
  PollPlan plan;
  std::set<std::string, std::less<>> listed;
  for (const auto& note : reply.notes) {
    listed.insert(note.id);
    auto it = posted_.find(note.id);
    // Only the at-text decides: a new title with the same at is skipped, and a repeated id with a
    // different at is posted again because the record is updated in between.
    if (it != posted_.end() && it->second == note.at_text) continue;
    plan.post.push_back(note);
    posted_[note.id] = note.at_text;
  }
  // Removals come out in the map's key order, not in reply order.
  for (auto it = posted_.begin(); it != posted_.end();) {
    if (listed.contains(it->first)) {
      ++it;
    } else {
      plan.remove.push_back(it->first);
      it = posted_.erase(it);
    }
  }
  return plan;
}

std::optional<bool> PostedNotes::fast_if_quiet_repeat(const std::string& body) const {
  if (!quiet_body_ || *quiet_body_ != body) return std::nullopt;
  return quiet_fast_;
}

void PostedNotes::remember_quiet(std::string body, bool fast) {
  quiet_body_ = std::move(body);
  quiet_fast_ = fast;
}

void PostedNotes::forget_quiet() { quiet_body_.reset(); }

std::chrono::milliseconds next_poll_delay(const std::optional<NotifyPollReply>& reply) {
  return reply && reply->fast ? kFastPollInterval : kPollInterval;
}

std::string notify_poll_path(const std::string& status, const std::string& style, const std::string& mic) {
  return "/api/notify/native?status=" + status + "&style=" + style + "&mic=" + mic;
}

std::chrono::milliseconds run_poll_cycle(NotifyPollerHost& host, PostedNotes& posted) {
  host.refresh_settings();
  std::string status = host.authorization_word();
  std::string style = host.alert_style_word();
  std::string mic = host.microphone_word();
  auto body = host.get(notify_poll_path(status, style, mic));
  if (!body) return next_poll_delay(std::nullopt);
  if (auto fast = posted.fast_if_quiet_repeat(*body)) return *fast ? kFastPollInterval : kPollInterval;
  auto parsed = json::parse(*body);
  if (!parsed) return next_poll_delay(std::nullopt);
  NotifyPollReply reply = parse_poll_reply(*parsed);
  for (const auto& name : reply.ask) host.ask(name);
  PollPlan plan = posted.apply(reply);
  for (const auto& note : plan.post) host.post(note);
  if (!plan.remove.empty()) host.remove(plan.remove);
  // Only a body that did nothing may be skipped next time. A body with asks, or with a repeated id
  // carrying two ats, acts again on every read, so it must be parsed again.
  if (reply.ask.empty() && plan.post.empty() && plan.remove.empty()) {
    posted.remember_quiet(std::move(*body), reply.fast);
  } else {
    posted.forget_quiet();
  }
  return next_poll_delay(reply);
}

void run_poller(NotifyPollerHost& host) {
  PostedNotes posted;
  for (;;) std::this_thread::sleep_for(run_poll_cycle(host, posted));
}

}  // namespace pelorin::desktop
