/*
 * Builds the answer body, hashes it together with the act request line, and runs the two-step
 * exchange. First it sends POST /api/confirm with the hash. Then, if the reply carries a
 * header-safe string ticket, it sends POST to kActPath with that ticket and the very body that was
 * hashed.
 */
#include "desktop/notify/notify_answer.h"

#include <openssl/sha.h>

#include "common/json.h"
#include "common/random.h"

namespace pelorin::desktop {

std::string answer_body(const NotifyAnswer& answer) {
  return json::dump(json::Json{{"action", answer.action}, {"id", answer.id}});
}

std::string act_request_hash(std::string_view body) {
  std::string text = "POST ";
  text.append(kActPath).append("\n").append(body);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return random::to_hex(digest, sizeof digest);
}

bool is_header_safe(std::string_view value) {
  // Bytes are read as unsigned, so UTF-8 bytes from 0x80 up pass, and only 0x00 to 0x1F and 0x7F
  // fail.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

AnswerOutcome exchange_answer(const TicketedRequest& request, const NotifyAnswer& answer,
                              const std::string& window_ticket) {
  const std::string body = answer_body(answer);
  const std::string confirm = json::dump(json::Json{{"hash", act_request_hash(body)}});
  auto reply = request("POST", "/api/confirm", {"x-pelorin-window", window_ticket}, confirm);
  if (!reply) return AnswerOutcome::confirm_failed;
  auto parsed = json::parse(*reply);
  auto ticket = parsed ? json::get_string(*parsed, "ticket") : std::nullopt;
  if (!ticket) return AnswerOutcome::no_ticket;
  // The ticket is the server's text but goes into a header line of ours.
  if (!is_header_safe(*ticket)) return AnswerOutcome::ticket_refused;
  (void)request("POST", kActPath, {"x-pelorin-ticket", *ticket}, body);
  // acted is returned whatever the act request's reply was.
  return AnswerOutcome::acted;
}

}  // namespace pelorin::desktop
