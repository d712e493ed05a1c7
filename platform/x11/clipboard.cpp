/*
 * Owns the CLIPBOARD selection through a hidden input-only window on its own XCB connection, with
 * one event thread (run) serving other clients and passing replies to readers. set_text claims
 * ownership and stores the text under mu_; serve answers requests and sends large text by INCR,
 * which continue_transfer carries on as each requestor deletes its property. text() returns owned
 * text, or asks the owner to convert into our property and waits on cv_ until the event thread
 * reports it; dead_ wakes every waiter when the connection ends.
 */
#include "platform/x11/clipboard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/thread.h"

namespace pelorin::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Large transfers served at once (each holds a copy of the text).
constexpr std::size_t kMaxTransfers = 4;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Maps each byte to the code point of the same value: bytes below 0x80 stay, others become two
// UTF-8 bytes, so 0xE9 gives 0xC3 0xA9.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

SelectionClipboard::SelectionClipboard(std::chrono::milliseconds read_wait) : read_wait_(read_wait) {
  if (!conn_.ok()) return;
  xcb_connection_t* c = conn_.get();
  // The last entry is the predefined ATOM type used to answer TARGETS; brace order must match the
  // field order of atoms_.
  atoms_ = {conn_.atom("CLIPBOARD"), conn_.atom("UTF8_STRING"), conn_.atom("TARGETS"),
            conn_.atom("INCR"),      conn_.atom("TEXT"),        conn_.atom("text/plain;charset=utf-8"),
            conn_.atom("PELORIN_CLIPBOARD"), conn_.atom("PELORIN_CLIPBOARD_WAKE"), XCB_ATOM_ATOM};
  window_ = xcb_generate_id(c);
  std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // PropertyChange on our own window lets run() count each new value an INCR owner writes to our
  // property.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, conn_.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  // Requests are at most this long (in 4-byte units); keep room for the request's own header.
  std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  // A maximum of 65,535 units is 262,140 bytes, giving a chunk of 261,116; larger maximums are
  // capped at 262,144, and a maximum under 1,024 bytes falls back to 4,096.
  chunk_ = std::min<std::size_t>(max_request > 1024 ? max_request - 1024 : 4096, 256u << 10);
  xcb_flush(c);
  // The thread starts only when setup raised no connection error; with ok_ false, set_text and
  // text return at once.
  ok_ = !xcb_connection_has_error(c);
  if (ok_) thread_ = std::thread([this] {
    thread::set_current_name("clipboard");
    run();
  });
}

SelectionClipboard::~SelectionClipboard() {
  if (!thread_.joinable()) return;
  // Wake the event thread with a message to our own window; it ends on it.
  xcb_client_message_event_t wake{};
  wake.response_type = XCB_CLIENT_MESSAGE;
  wake.format = 32;
  wake.window = window_;
  wake.type = atoms_.wake;
  // With an empty event mask the server delivers the event to the window's creator, this
  // connection, so run() reads it and returns.
  xcb_send_event(conn_.get(), 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
  xcb_flush(conn_.get());
  thread_.join();
  xcb_destroy_window(conn_.get(), window_);
  xcb_flush(conn_.get());
}

bool SelectionClipboard::set_text(std::string text) {
  if (!ok_) return false;
  xcb_connection_t* c = conn_.get();
  std::uint32_t claim;
  {
    // The server may hand us another client's request as soon as it has made us the owner, before the
    // owner check below returns: the event thread must already serve the new text then. The claim's
    // sequence number is taken under the same lock, so a SelectionClear that the event thread reads
    // afterwards can be told apart from one that ended an earlier ownership.
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    owned_ = true;
    claim = xcb_set_selection_owner(c, window_, atoms_.clipboard, XCB_CURRENT_TIME).sequence;
    claim_sequence_ = claim;
  }
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr), &std::free);
  if (owner && owner->owner == window_) return true;
  std::lock_guard lock(mu_);
  if (claim_sequence_ == claim) owned_ = false;  // refused, or taken at once; a later claim speaks for itself
  return false;
}

std::optional<std::string> SelectionClipboard::text() {
  if (!ok_) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    if (owned_) return text_;
  }
  // read_mu_ lets one read run at a time, since every read shares the one property and notified_.
  std::lock_guard one(read_mu_);
  auto deadline = Clock::now() + read_wait_;
  // One deadline covers both conversions and the whole INCR read, so a read waits about read_wait_
  // in all.
  auto property = convert(atoms_.utf8, deadline);
  bool latin1 = false;
  // A NONE property means the owner refused UTF8_STRING, so STRING is tried and its Latin-1 bytes
  // are converted afterwards.
  if (property && *property == XCB_ATOM_NONE) {
    property = convert(XCB_ATOM_STRING, deadline);
    latin1 = true;
  }
  if (!property || *property == XCB_ATOM_NONE) return std::nullopt;
  auto bytes = read_property(deadline);
  if (bytes && latin1) return latin1_to_utf8(*bytes);
  return bytes;
}

std::optional<xcb_atom_t> SelectionClipboard::convert(xcb_atom_t target, Clock::time_point deadline) {
  xcb_connection_t* c = conn_.get();
  {
    std::lock_guard lock(mu_);
    // Reset before the request goes out, so the wait below ends on a notify read after this point
    // or on the connection ending.
    notified_.reset();
  }
  xcb_delete_property(c, window_, atoms_.property);
  xcb_convert_selection(c, window_, atoms_.clipboard, target, atoms_.property, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::unique_lock lock(mu_);
  // None on timeout or a dead connection; otherwise the property the owner reported, NONE when it
  // refused the target.
  if (!cv_.wait_until(lock, deadline, [&] { return notified_.has_value() || dead_; }) || dead_) return std::nullopt;
  return notified_;
}

bool SelectionClipboard::wait_new_value(std::uint64_t seen, Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // new_values_ only grows, so a count above the one taken before the last read shows the owner
  // has written since.
  return cv_.wait_until(lock, deadline, [&] { return new_values_ > seen || dead_; }) && !dead_;
}

std::optional<std::string> SelectionClipboard::read_property(Clock::time_point deadline) {
  xcb_connection_t* c = conn_.get();
  // seen is taken before the deleting read, so the owner's next write, which that deletion
  // prompts, counts as new.
  auto get = [&](std::uint64_t& seen) -> Reply<xcb_get_property_reply_t> {
    {
      std::lock_guard lock(mu_);
      seen = new_values_;
    }
    // Deleting the property tells an INCR owner to write the next piece.
    auto cookie = xcb_get_property(c, 1, window_, atoms_.property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                   static_cast<std::uint32_t>(kMaxClipboardBytes / 4));
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookie, nullptr), &std::free);
  };
  auto bytes_of = [](const xcb_get_property_reply_t* r) {
    return std::string(static_cast<const char*>(xcb_get_property_value(r)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r)));
  };
  std::uint64_t seen = 0;
  auto first = get(seen);
  xcb_flush(c);
  if (!first) return std::nullopt;
  if (first->type != atoms_.incr) return bytes_of(first.get());
  std::string out;
  for (;;) {
    if (!wait_new_value(seen, deadline)) return std::nullopt;
    auto piece = get(seen);
    xcb_flush(c);
    if (!piece) return std::nullopt;
    if (xcb_get_property_value_length(piece.get()) == 0) return out;
    out += bytes_of(piece.get());
    // Text beyond kMaxClipboardBytes is cut off and the loop ends without reading further pieces.
    if (out.size() >= kMaxClipboardBytes) {
      out.resize(kMaxClipboardBytes);
      return out;
    }
  }
}

void SelectionClipboard::serve(const xcb_selection_request_event_t& req) {
  xcb_connection_t* c = conn_.get();
  xcb_atom_t property = req.property != XCB_ATOM_NONE ? req.property : req.target;  // obsolete clients
  std::string text;
  bool owned;
  {
    std::lock_guard lock(mu_);
    owned = owned_;
    text = text_;
  }
  // A request for a selection we do not own, or for an unsupported target, gets a notify with
  // NONE, which tells the requestor the conversion was refused.
  if (!owned || req.selection != atoms_.clipboard) {
    property = XCB_ATOM_NONE;
  } else if (req.target == atoms_.targets) {
    const xcb_atom_t targets[] = {atoms_.targets, atoms_.utf8, atoms_.plain_utf8, atoms_.text};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, atoms_.atom, 32, 4, targets);
  } else if (req.target == atoms_.utf8 || req.target == atoms_.plain_utf8 || req.target == atoms_.text) {
    xcb_atom_t type = req.target == atoms_.text ? atoms_.utf8 : req.target;
    // When chunk_ is 261,116 bytes, a 100,000-byte text goes in one property and a 1,000,000-byte
    // text goes by INCR.
    if (text.size() <= chunk_) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, type, 8,
                          static_cast<std::uint32_t>(text.size()), text.data());
    } else {
      // Large text goes in pieces: the requestor deletes each, we then write the next.
      std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      // Selecting PropertyChange on the requestor's window is what brings its deletions to run()
      // as PROPERTY_NOTIFY.
      xcb_change_window_attributes(c, req.requestor, XCB_CW_EVENT_MASK, &mask);
      std::uint32_t size = static_cast<std::uint32_t>(std::min(text.size(), kMaxClipboardBytes));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, atoms_.incr, 32, 1, &size);
      // A requestor that vanishes mid-transfer never deletes its property: keep only a few transfers.
      if (transfers_.size() >= kMaxTransfers) transfers_.erase(transfers_.begin());
      transfers_[{req.requestor, property}] = Transfer{std::move(text), 0, type};
    }
  } else {
    property = XCB_ATOM_NONE;
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = req.time;
  notify.requestor = req.requestor;
  notify.selection = req.selection;
  notify.target = req.target;
  notify.property = property;
  xcb_send_event(c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c);
}

void SelectionClipboard::continue_transfer(xcb_window_t requestor, xcb_atom_t property) {
  auto it = transfers_.find({requestor, property});
  if (it == transfers_.end()) return;
  Transfer& t = it->second;
  std::size_t end = std::min(t.data.size(), kMaxClipboardBytes);
  std::size_t n = std::min(chunk_, end - t.offset);  // 0 once all is sent: the end marker
  xcb_change_property(conn_.get(), XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8, static_cast<std::uint32_t>(n),
                      t.data.data() + t.offset);
  // 600,000 bytes with a 261,116-byte chunk go as 261,116, 261,116 and 77,768, then a zero-length
  // end piece.
  t.offset += n;
  if (n == 0) {
    std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(conn_.get(), requestor, XCB_CW_EVENT_MASK, &none);
    transfers_.erase(it);
  }
  xcb_flush(conn_.get());
}

void SelectionClipboard::run() {
  xcb_connection_t* c = conn_.get();
  for (;;) {
    // Blocks until an event arrives; null means the connection has failed.
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> ev(xcb_wait_for_event(c), &std::free);
    if (!ev) {
      std::lock_guard lock(mu_);
      // dead_ makes every waiting reader give up at once instead of at its deadline.
      dead_ = true;
      cv_.notify_all();
      return;
    }
    // The top bit marks events another client sent with SendEvent, so it is masked off to handle
    // them alike.
    switch (ev->response_type & 0x7F) {
      case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<xcb_selection_request_event_t*>(ev.get()));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(ev.get());
        if (e->selection != atoms_.clipboard) break;
        std::lock_guard lock(mu_);
        // An event carries the sequence of our last request the server had processed: one older than
        // our latest claim ended an earlier ownership, not this one.
        if (ev->full_sequence < claim_sequence_) break;
        owned_ = false;
        text_.clear();
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(ev.get());
        if (e->requestor != window_) break;
        std::lock_guard lock(mu_);
        notified_ = e->property;
        cv_.notify_all();
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev.get());
        if (e->window == window_ && e->atom == atoms_.property && e->state == XCB_PROPERTY_NEW_VALUE) {
          std::lock_guard lock(mu_);
          // Each new value an owner writes to our property is counted so read_property can wait
          // for the next INCR piece.
          ++new_values_;
          cv_.notify_all();
        } else if (e->window != window_ && e->state == XCB_PROPERTY_DELETE) {
          continue_transfer(e->window, e->atom);
        }
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev.get());
        if (e->window == window_ && e->type == atoms_.wake) return;
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace pelorin::x11
