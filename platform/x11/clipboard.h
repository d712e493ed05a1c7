// The X clipboard (the CLIPBOARD selection) over a connection of its own.
// Setting text makes this process the selection's owner: an event thread
// answers other clients' requests (TARGETS, UTF8_STRING and its aliases,
// INCR transfers for large text) until another client takes the selection.
// Reading asks the owner for UTF8_STRING (then STRING, Latin-1) and waits a
// bounded time, INCR transfers included.
//
// Threads: set_text and text may be called from any thread; reads are
// serialised among themselves. The event thread owns the served transfers.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/x11/xcb_connection.h"

namespace pelorin::x11 {

// Text larger than this is neither read nor served whole: a read stops there.
inline constexpr std::size_t kMaxClipboardBytes = 64u << 20;

class SelectionClipboard {
 public:
  // Connects to $DISPLAY; ok() is false when that fails.
  explicit SelectionClipboard(std::chrono::milliseconds read_wait = std::chrono::seconds(2));
  ~SelectionClipboard();
  SelectionClipboard(const SelectionClipboard&) = delete;
  SelectionClipboard& operator=(const SelectionClipboard&) = delete;

  bool ok() const { return ok_; }
  // Owns the clipboard with `text` (UTF-8); false when the server refused it.
  bool set_text(std::string text);
  // The clipboard's text as the owner gave it (bytes, not checked as UTF-8;
  // Latin-1 STRING converted to UTF-8). None when nobody owns it, the owner
  // offers no text, or it did not answer within the wait.
  std::optional<std::string> text();

 private:
  struct Transfer {  // an INCR transfer to another client
    std::string data;
    std::size_t offset = 0;
    xcb_atom_t type = XCB_ATOM_NONE;
  };
  void run();
  void serve(const xcb_selection_request_event_t& req);
  void continue_transfer(xcb_window_t requestor, xcb_atom_t property);
  // Converts the selection to `target` into our property; the reply's property, none on time-out.
  std::optional<xcb_atom_t> convert(xcb_atom_t target, std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> read_property(std::chrono::steady_clock::time_point deadline);
  bool wait_new_value(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

  XcbConnection conn_;
  bool ok_ = false;
  std::chrono::milliseconds read_wait_;
  xcb_window_t window_ = 0;
  std::size_t chunk_ = 0;  // largest property written at once
  struct {
    xcb_atom_t clipboard, utf8, targets, incr, text, plain_utf8, property, wake, atom;
  } atoms_{};

  std::mutex mu_;
  std::condition_variable cv_;
  bool owned_ = false;
  std::uint32_t claim_sequence_ = 0;  // the request that last made us the owner
  std::string text_;  // what we serve while we own the selection
  std::optional<xcb_atom_t> notified_;  // the property of the last SelectionNotify to us
  std::uint64_t new_values_ = 0;       // NewValue notifications of our property
  bool dead_ = false;                  // the connection broke
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;  // event thread only

  std::mutex read_mu_;  // one read at a time
  std::thread thread_;
};

}  // namespace pelorin::x11
