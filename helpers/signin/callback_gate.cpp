#include "helpers/signin/callback_gate.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "helpers/signin/signin_rules.h"

namespace pelorin::signin {
namespace {

// The address without its fragment, which the request for it does not carry.
std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

}  // namespace

CallbackGate::PageId CallbackGate::add_signin_page() {
  pages_.push_back({.opener = std::nullopt, .reported = Opener::top_level});
  return pages_.size() - 1;
}

CallbackGate::PageId CallbackGate::add_popup(PageId opener) {
  pages_.push_back({.opener = opener, .foreign_document = pages_.at(opener).foreign_document});
  return pages_.size() - 1;
}

CallbackGate::Trust CallbackGate::trust(PageId page) const {
  // A page that does not count, or any of its openers, settles it; else one
  // that has not reported yet leaves it open.
  bool unknown = false;
  for (std::optional<PageId> id = page; id; id = pages_.at(*id).opener) {
    const std::optional<Opener>& reported = pages_.at(*id).reported;
    if (!reported) {
      unknown = true;
    } else if (*reported == Opener::frame) {
      return Trust::of_frame;
    } else if (*reported == Opener::none) {
      return Trust::without_opener;
    }
  }
  return unknown ? Trust::unknown : Trust::own;
}

bool CallbackGate::foreign_input() const {
  return std::any_of(pages_.begin(), pages_.end(), [](const Page& p) { return p.refused_until.has_value(); });
}

CallbackGate::Verdict CallbackGate::opener_reported(PageId page, Opener opener) {
  Page& p = pages_.at(page);
  if (p.reported) return {};
  p.reported = opener;
  // The report may settle this page's callback and those of pop-ups it opened.
  Verdict settled;
  for (PageId id = 0; id < pages_.size(); ++id) {
    if (!pages_[id].waiting || trust(id) == Trust::unknown) continue;
    std::string uri = std::move(*pages_[id].waiting);
    pages_[id].waiting.reset();
    Verdict verdict = callback_loaded(id, uri);
    if (verdict.ends) return verdict;
    if (verdict.refused) settled.refused = verdict.refused;
  }
  return settled;
}

CallbackGate::Verdict CallbackGate::user_input(PageId page, bool own_site, const Site& top_site) {
  if (own_site && trust(page) == Trust::own) {
    // Input in a document that is not the page's, before it has loaded, may
    // have been aimed at the one before it: it lifts nothing.
    Page& acted = pages_.at(page);
    if (acted.foreign_document && !acted.loaded) return {};
    // The user acted in the page itself: what that input starts in it is the
    // page's, and the focus is back in it. That also lifts what waits for
    // its site.
    acted.input_in_document = true;
    acted.foreign_focus = false;
    if (top_site) {
      for (Page& p : pages_) {
        if (p.refused_until == top_site) p.refused_until.reset();
      }
    }
    return {};
  }
  // The site the page had when the first such input came is the one that
  // lifts it; the frame may have sent the top to its own site since.
  Page& p = pages_.at(page);
  if (!p.refused_until) p.refused_until = top_site;
  Verdict dropped;
  for (Page& other : pages_) {
    if (other.waiting) dropped.refused = Refusal::foreign_input;
    other.waiting.reset();
  }
  return dropped;
}

void CallbackGate::frame_loaded(PageId page, bool own_site) {
  if (!own_site) pages_.at(page).foreign_frames = true;
}

void CallbackGate::document_chosen_by_frame(PageId page, const Site& site) {
  // Documents of one origin reach each other across the sign-in's windows:
  // every top document of that site is no longer the page, and input before
  // this lifts nothing.
  for (PageId id = 0; id < pages_.size(); ++id) {
    Page& p = pages_[id];
    if (id != page && (!site || p.site != site)) continue;
    p.foreign_document = true;
    p.input_in_document = false;
  }
}

void CallbackGate::focus_given_to_frame(PageId page) { pages_.at(page).foreign_focus = true; }

void CallbackGate::navigation_announced(PageId page, const std::string& uri) {
  pages_.at(page).announced = std::string(without_fragment(uri));
}

void CallbackGate::navigation_requested(const std::string& uri, bool user_gesture) {
  // Enough for the navigations of one burst of input; an older one stays
  // refused only while the refusal lasts. An address asked for again once
  // the refusal was lifted is the page's choice too.
  constexpr std::size_t kRequestsKept = 32;
  std::size_t hash = std::hash<std::string_view>{}(without_fragment(uri));
  // The latest request for an address says whether the user's gesture asked for it.
  std::erase(gesture_requests_, hash);
  if (user_gesture) {
    gesture_requests_.push_back(hash);
    if (gesture_requests_.size() > kRequestsKept) gesture_requests_.pop_front();
  }
  if (!foreign_input()) {
    std::erase(refused_requests_, hash);
    return;
  }
  refused_requests_.push_back(hash);
  if (refused_requests_.size() > kRequestsKept) refused_requests_.pop_front();
}

void CallbackGate::navigation_started(PageId page, const std::string& uri) {
  Page& p = pages_.at(page);
  std::size_t hash = std::hash<std::string_view>{}(without_fragment(uri));
  p.started_refused =
      foreign_input() || std::find(refused_requests_.begin(), refused_requests_.end(), hash) != refused_requests_.end();
  // The first navigation is the starter's: the window's own, or the one
  // that opened the pop-up (judged by the opener's report).
  bool first = !p.started;
  p.started = true;
  bool announced = p.announced == without_fragment(uri);
  p.announced.reset();
  bool foreign_frames = std::any_of(pages_.begin(), pages_.end(), [](const Page& q) { return q.foreign_frames; });
  bool unannounced = !first && !announced && ((foreign_frames && site_of(uri).has_value()) || p.foreign_focus);
  // A document that is not the page's passes that on to whatever it
  // starts, but what the user's input in it started.
  bool users = p.input_in_document &&
               std::find(gesture_requests_.begin(), gesture_requests_.end(), hash) != gesture_requests_.end();
  p.started_by_frame = (p.foreign_document && !users) || unannounced;
}

void CallbackGate::document_replaced(PageId page, const Site& site) {
  Page& p = pages_.at(page);
  // The frames of the document before are gone. Only a document of the site
  // the input came under, which the page went to, lifts it: one of another
  // site, or one that a frame or a refused navigation brought in, may be the
  // address a frame chose.
  p.foreign_frames = false;
  p.foreign_focus = false;
  p.announced.reset();
  p.foreign_document = p.started_by_frame || p.started_refused;
  p.site = site;
  p.loaded = false;
  p.input_in_document = false;
  if (!p.foreign_document && site && p.refused_until == site) p.refused_until.reset();
}

void CallbackGate::document_loaded(PageId page) { pages_.at(page).loaded = true; }

CallbackGate::Verdict CallbackGate::callback_loaded(PageId page, const std::string& uri) {
  const Page& p = pages_.at(page);
  if (foreign_input() || p.started_refused) return {.refused = Refusal::foreign_input};
  if (p.started_by_frame) return {.refused = Refusal::started_by_frame};
  switch (trust(page)) {
    case Trust::own:
      return {.ends = uri};
    case Trust::unknown:
      pages_.at(page).waiting = uri;
      return {};
    case Trust::of_frame:
      return {.refused = Refusal::popup_of_frame};
    case Trust::without_opener:
      break;
  }
  return {.refused = Refusal::popup_without_opener};
}

bool CallbackGate::input_lifts_all(const Site& site) const {
  return std::all_of(pages_.begin(), pages_.end(),
                     [&](const Page& p) { return !p.refused_until || (site && p.refused_until == site); });
}

}  // namespace pelorin::signin
