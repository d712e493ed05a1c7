// Which callback addresses end the sign-in. A callback counts only when the
// sign-in's own top-level document may have started the navigation that
// reached it: the sign-in page's top frame, or the top frame of a pop-up that
// such a document opened (pop-ups of pop-ups alike).
//
// WebKitGTK does not say which frame started a navigation: a frame of
// another site inside the page can send the top window to an address of its
// own, or open a pop-up at one, and the engine reports it as the top frame's
// or the pop-up's load. So the gate takes the strictest rule that the facts
// the window can gather allow:
// - A frame of another site can navigate the top window only after the user
//   clicked or typed in it, and can open a pop-up only on such input; the
//   engine remembers the input for as long as the frame's document lives,
//   with or without a gesture on the navigation itself. So once any frame
//   inside any of the sign-in's pages has had the user's input, no callback
//   counts again: from then on no navigation can be told apart from that
//   frame's, and a page it sent the top window to may be its own.
// - A pop-up counts only once its first document has reported that its
//   opener is a top-level window, not a frame. A pop-up without an opener (a
//   link to a new window, or one that cut the tie) never counts; a callback
//   that arrives before the report waits for it.
//
// Threads: use it on one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelorin::signin {

class CallbackGate {
 public:
  using PageId = std::size_t;
  enum class Opener { top_level, frame, none };

  // The sign-in page's own view.
  PageId add_signin_page();
  // A pop-up opened from `opener`'s page.
  PageId add_popup(PageId opener);

  // What `page`'s first document found as its opener; later reports are
  // ignored. Returns a callback that waited for it and now counts, if any.
  std::optional<std::string> opener_reported(PageId page, Opener opener);
  // A frame inside one of the pages had the user's input (or took the focus).
  void frame_input();

  // `page`'s top frame loaded the callback address `uri`: the callback that
  // ends the sign-in, or none (refused, or waiting for the pop-up's report).
  std::optional<std::string> callback_loaded(PageId page, const std::string& uri);

 private:
  enum class Trust { own, foreign, unknown };
  struct Page {
    std::optional<PageId> opener;
    Trust reported;
    std::optional<std::string> waiting;
  };
  Trust trust(PageId page) const;

  std::vector<Page> pages_;
  bool frame_input_ = false;
};

}  // namespace pelorin::signin
