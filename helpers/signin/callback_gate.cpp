#include "helpers/signin/callback_gate.h"

#include <algorithm>

namespace pelorin::signin {

CallbackGate::PageId CallbackGate::add_signin_page() {
  pages_.push_back({.opener = std::nullopt, .reported = Opener::top_level});
  return pages_.size() - 1;
}

CallbackGate::PageId CallbackGate::add_popup(PageId opener) {
  pages_.push_back({.opener = opener});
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
  return std::any_of(pages_.begin(), pages_.end(), [](const Page& p) { return p.foreign_input; });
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

CallbackGate::Verdict CallbackGate::user_input(PageId page, bool own_site) {
  if (own_site && trust(page) == Trust::own) {
    // The user acted in the page itself.
    for (Page& p : pages_) p.foreign_input = false;
    return {};
  }
  pages_.at(page).foreign_input = true;
  Verdict dropped;
  for (Page& p : pages_) {
    if (p.waiting) dropped.refused = Refusal::foreign_input;
    p.waiting.reset();
  }
  return dropped;
}

void CallbackGate::document_replaced(PageId page, const std::optional<std::string>& site) {
  Page& p = pages_.at(page);
  // The frames of the document before are gone; a document of another site
  // may be the address a frame chose, so that one lifts nothing.
  if (site && site == p.site) p.foreign_input = false;
  p.site = site;
}

CallbackGate::Verdict CallbackGate::callback_loaded(PageId page, const std::string& uri) {
  if (foreign_input()) return {.refused = Refusal::foreign_input};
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

const char* CallbackGate::describe(Refusal why) {
  switch (why) {
    case Refusal::foreign_input:
      return "a frame of another site had the user's input since the user last acted in the page itself";
    case Refusal::popup_of_frame:
      return "it came from a pop-up that a frame opened";
    case Refusal::popup_without_opener:
      break;
  }
  return "it came from a window that no page opened (a link to a new window)";
}

}  // namespace pelorin::signin
