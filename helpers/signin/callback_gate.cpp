#include "helpers/signin/callback_gate.h"

namespace pelorin::signin {

CallbackGate::PageId CallbackGate::add_signin_page() {
  pages_.push_back({std::nullopt, Trust::own, std::nullopt});
  return pages_.size() - 1;
}

CallbackGate::PageId CallbackGate::add_popup(PageId opener) {
  pages_.push_back({opener, Trust::unknown, std::nullopt});
  return pages_.size() - 1;
}

CallbackGate::Trust CallbackGate::trust(PageId page) const {
  const Page& p = pages_.at(page);
  Trust opener = p.opener ? trust(*p.opener) : Trust::own;
  if (p.reported == Trust::foreign || opener == Trust::foreign) return Trust::foreign;
  if (p.reported == Trust::unknown || opener == Trust::unknown) return Trust::unknown;
  return Trust::own;
}

std::optional<std::string> CallbackGate::opener_reported(PageId page, Opener opener) {
  Page& p = pages_.at(page);
  if (p.reported != Trust::unknown) return std::nullopt;
  p.reported = opener == Opener::top_level ? Trust::own : Trust::foreign;
  // The report may settle this page's callback and those of pop-ups it opened.
  for (PageId id = 0; id < pages_.size(); ++id) {
    if (!pages_[id].waiting || trust(id) == Trust::unknown) continue;
    std::string uri = std::move(*pages_[id].waiting);
    pages_[id].waiting.reset();
    if (auto accepted = callback_loaded(id, uri)) return accepted;
  }
  return std::nullopt;
}

void CallbackGate::frame_input() {
  frame_input_ = true;
  for (Page& p : pages_) p.waiting.reset();
}

std::optional<std::string> CallbackGate::callback_loaded(PageId page, const std::string& uri) {
  if (frame_input_) return std::nullopt;
  switch (trust(page)) {
    case Trust::own:
      return uri;
    case Trust::unknown:
      pages_.at(page).waiting = uri;
      return std::nullopt;
    case Trust::foreign:
      break;
  }
  return std::nullopt;
}

}  // namespace pelorin::signin
