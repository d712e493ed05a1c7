// The user's answers to notifications and how they reach the server: the
// answer body, its hash, and the confirm-then-act exchange (POST /api/confirm
// with the hash, then POST /api/notify/act with the one-time ticket the
// confirm reply carries and exactly the bytes that were hashed).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/server/http_client.h"

namespace pelorin::desktop {

struct NotifyAnswer {
  std::string id;      // the note id
  std::string action;  // "open", "dismiss" or a button id
  bool operator==(const NotifyAnswer&) const = default;
};

inline constexpr std::string_view kActPath = "/api/notify/act";

// {"action":...,"id":...}: compact, keys in byte order, strings escaped once.
std::string answer_body(const NotifyAnswer& answer);

// Lower-case hex SHA-256 of "POST /api/notify/act", a line feed, and `body`.
std::string act_request_hash(std::string_view body);

// True when `value` can stand in a header line: no CR, LF or other control
// character (bytes 0x00-0x1F and 0x7F).
bool is_header_safe(std::string_view value);

// One request with one extra header; the body of a 2xx reply, or none.
using TicketedRequest = std::function<std::optional<std::string>(
    std::string_view method, std::string_view path, const HttpHeader& header, std::string_view body)>;

enum class AnswerOutcome {
  acted,             // the act request was sent (its reply is not looked at)
  confirm_failed,    // the confirm request failed or was refused
  no_ticket,         // the confirm reply was not an object with a string "ticket"
  ticket_refused,    // the ticket holds a control character: nothing more is sent
};

// The confirm-then-act exchange for one answer. `window_ticket` goes into the
// x-pelorin-window header of the confirm request. Nothing is retried.
AnswerOutcome exchange_answer(const TicketedRequest& request, const NotifyAnswer& answer,
                              const std::string& window_ticket);

}  // namespace pelorin::desktop
