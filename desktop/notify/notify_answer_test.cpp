/*
 * Tests the answer body and its hash, the header check on tickets, the confirm-then-act exchange
 * through a recording fake request, how DeliveredNotes turns service signals into answers, and the
 * permission words.
 */
#include "desktop/notify/notify_answer.h"

#include <gtest/gtest.h>

#include "desktop/notify/notify_delivered.h"
#include "desktop/notify/permissions.h"

namespace pelorin::desktop {
namespace {

TEST(AnswerBody, CompactSortedAndHashedWithTheRequestLine) {
  // Keys come out in byte order, action before id, however the answer's own fields are ordered.
  std::string body = answer_body({"n1", "open"});
  EXPECT_EQ(body, R"({"action":"open","id":"n1"})");
  EXPECT_EQ(body.size(), 27u);
  // From sha256sum over "POST /api/notify/act", a line feed and the 27 bytes above (48 bytes).
  EXPECT_EQ(act_request_hash(body), "087ec80f082c3baede2b7b7fb8be12ac466122951184a33950b53a5b62aae2f9");
  // A quote and a non-ASCII character are escaped once, as JSON requires.
  EXPECT_EQ(answer_body({"a\"b\u00e9", "tap-x"}), "{\"action\":\"tap-x\",\"id\":\"a\\\"b\u00e9\"}");
}

TEST(HeaderSafety, ControlCharactersAreRefused) {
  EXPECT_TRUE(is_header_safe("0123abcdef-_.~ +/="));
  // A non-ASCII character is allowed, because its UTF-8 bytes are all 0x80 or above.
  EXPECT_TRUE(is_header_safe("t\u00e9"));
  // The NUL case is built with an explicit length of 3, since a plain literal would end the string
  // at the NUL.
  const std::string bad_values[] = {"a\rb", "a\nb", std::string("a\0b", 3), "a\tb", "a\x7f", "\x1b[0m"};
  for (const std::string& bad : bad_values) {
    EXPECT_FALSE(is_header_safe(bad)) << bad;
  }
}

struct Sent {
  std::string method, path, header_name, header_value, body;
};

struct ExchangeCase {
  const char* name;
  std::optional<std::string> confirm_reply;
  AnswerOutcome outcome;
};

TEST(AnswerExchange, ConfirmThenActWithTheHashedBytes) {
  const ExchangeCase cases[] = {
      {"ticket", R"({"ticket":"T-1"})", AnswerOutcome::acted},
      {"refused confirm", std::nullopt, AnswerOutcome::confirm_failed},
      {"not JSON", "ticket", AnswerOutcome::no_ticket},
      {"not an object", R"(["T-1"])", AnswerOutcome::no_ticket},
      {"no ticket", R"({"ok":true})", AnswerOutcome::no_ticket},
      {"ticket not a string", R"({"ticket":42})", AnswerOutcome::no_ticket},
      {"ticket with CR LF", R"({"ticket":"T\r\nx-evil: 1"})", AnswerOutcome::ticket_refused},
      {"ticket with a tab", R"({"ticket":"T\t1"})", AnswerOutcome::ticket_refused},
  };
  for (const auto& c : cases) {
    std::vector<Sent> sent;
    // The fake records each request, answers the first with the case's confirm reply, and answers
    // any later one with "{}".
    auto request = [&](std::string_view method, std::string_view path, const HttpHeader& header,
                       std::string_view body) -> std::optional<std::string> {
      sent.push_back({std::string(method), std::string(path), header.name, header.value, std::string(body)});
      return sent.size() == 1 ? c.confirm_reply : std::optional<std::string>("{}");
    };
    // The id holds a quote, so the act body must carry the escaped bytes exactly as they were
    // hashed.
    NotifyAnswer answer{"n\"1", "dismiss"};
    EXPECT_EQ(exchange_answer(request, answer, "W"), c.outcome) << c.name;
    ASSERT_GE(sent.size(), 1u) << c.name;
    const std::string body = answer_body(answer);
    EXPECT_EQ(sent[0].method + " " + sent[0].path, "POST /api/confirm") << c.name;
    EXPECT_EQ(sent[0].header_name + "=" + sent[0].header_value, "x-pelorin-window=W") << c.name;
    EXPECT_EQ(sent[0].body, "{\"hash\":\"" + act_request_hash(body) + "\"}") << c.name;
    // Every outcome other than acted must stop after the confirm request, so the CR LF ticket in
    // particular never reaches a header.
    if (c.outcome != AnswerOutcome::acted) {
      EXPECT_EQ(sent.size(), 1u) << c.name << ": no act request";
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method + " " + sent[1].path, "POST /api/notify/act");
    EXPECT_EQ(sent[1].header_name + "=" + sent[1].header_value, "x-pelorin-ticket=T-1");
    // The act body must be the same bytes whose hash the confirm request carried.
    EXPECT_EQ(sent[1].body, body);
  }
}

TEST(DeliveredNotes, SignalsBecomeOneAnswerEach) {
  DeliveredNotes notes;
  const std::vector<std::string> keys = {"action:reply", "action:default", "default"};
  // Records notes a to d under service numbers 1 to 4, each offering the reply key, default as a
  // button id, and the body click.
  for (auto [note, id] : {std::pair{"a", 1u}, {"b", 2u}, {"c", 3u}, {"d", 4u}}) notes.record(note, id, keys);
  // A button press, then the close the service sends after it: one answer.
  EXPECT_EQ(notes.on_action(1, "action:reply"), (NotifyAnswer{"a", "reply"}));
  // A second press of the same key, and the close that follows, give nothing: each note is
  // answered once.
  EXPECT_EQ(notes.on_action(1, "action:reply"), std::nullopt);
  EXPECT_EQ(notes.on_closed(1, kClosedDismissed), std::nullopt);
  // A click on the body is "open"; a button whose id is "default" stays a button.
  EXPECT_EQ(notes.on_action(2, "default"), (NotifyAnswer{"b", "open"}));
  EXPECT_EQ(notes.on_action(3, "action:default"), (NotifyAnswer{"c", "default"}));
  // Keys that were never offered for the notification give nothing and use up nothing.
  EXPECT_EQ(notes.on_action(4, "unknown-key"), std::nullopt);
  EXPECT_EQ(notes.on_action(4, "action:tap-never-offered"), std::nullopt);
  EXPECT_EQ(notes.on_action(4, "action:reply"), (NotifyAnswer{"d", "reply"}));
  notes.record("plain", 8, {});
  EXPECT_EQ(notes.on_action(8, "default"), std::nullopt) << "a note posted without actions offers no click";
  // A note without keys still gives dismiss when the user closes it.
  EXPECT_EQ(notes.on_closed(8, kClosedDismissed), (NotifyAnswer{"plain", "dismiss"}));
  // Closes: only the user's dismissal counts.
  notes.record("d", 4, keys);
  EXPECT_EQ(notes.on_closed(4, kClosedExpired), std::nullopt);
  notes.record("d", 4, keys);
  EXPECT_EQ(notes.on_closed(4, kClosedByCall), std::nullopt);
  notes.record("d", 4, keys);
  EXPECT_EQ(notes.on_closed(4, 4), std::nullopt);
  notes.record("d", 4, keys);
  EXPECT_EQ(notes.on_closed(4, kClosedDismissed), (NotifyAnswer{"d", "dismiss"}));
  EXPECT_EQ(notes.on_closed(4, kClosedDismissed), std::nullopt) << "a closed notification is forgotten";
  // Our own removal: forgotten before the service reports the close.
  notes.record("e", 5, keys);
  // forget returns the service number the note had and drops the note, so the close the service
  // reports later gives nothing.
  EXPECT_EQ(notes.forget("e"), 5u);
  EXPECT_EQ(notes.on_closed(5, kClosedDismissed), std::nullopt);
  EXPECT_EQ(notes.service_id("e"), std::nullopt);
  // A replaced notification may be answered again, with the keys it now offers; an unknown number never.
  notes.record("b", 2, {"action:later", "default"});
  EXPECT_EQ(notes.on_action(2, "action:reply"), std::nullopt);
  EXPECT_EQ(notes.on_action(2, "action:later"), (NotifyAnswer{"b", "later"}));
  EXPECT_EQ(notes.on_action(99, "default"), std::nullopt);
  // A note shown under a new number no longer answers to the old one.
  notes.record("f", 6, keys);
  // Recording f under 7 drops its link to 6.
  notes.record("f", 7, keys);
  EXPECT_EQ(notes.on_action(6, "default"), std::nullopt);
  EXPECT_EQ(notes.on_action(7, "default"), (NotifyAnswer{"f", "open"}));
}

TEST(PermissionWords, Tables) {
  // Authorization bytes 1 to 4 map onto words; every other byte, 0 and 5 upward included, maps
  // onto unknown.
  const std::pair<std::uint8_t, const char*> auth[] = {
      {0, "unknown"}, {1, "undetermined"}, {2, "denied"}, {3, "granted"}, {4, "provisional"}, {5, "unknown"},
      {255, "unknown"}};
  for (auto [byte, word] : auth) EXPECT_EQ(authorization_word(byte), word) << int(byte);
  const std::pair<std::uint8_t, const char*> style[] = {
      {0, "unknown"}, {1, "none"}, {2, "banner"}, {3, "alert"}, {4, "unknown"}};
  for (auto [byte, word] : style) EXPECT_EQ(alert_style_word(byte), word) << int(byte);
  // For the microphone, 1 and 2 both read as denied; no status, a negative status and 4 all read
  // as unknown.
  const std::pair<std::optional<int>, const char*> mic[] = {
      {std::nullopt, "unknown"}, {0, "undetermined"}, {1, "denied"}, {2, "denied"}, {3, "granted"}, {4, "unknown"},
      {-1, "unknown"}};
  for (auto [status, word] : mic) EXPECT_EQ(microphone_word(status), word) << status.value_or(-99);
  // What this system offers, in words: a service that answers shows banners; none shows nothing.
  EXPECT_EQ(authorization_word(settings_for_service(true).authorization), "granted");
  EXPECT_EQ(alert_style_word(settings_for_service(true).alert_style), "banner");
  EXPECT_EQ(authorization_word(settings_for_service(false).authorization), "denied");
  EXPECT_EQ(alert_style_word(settings_for_service(false).alert_style), "none");
}

TEST(PermissionWords, TheWordsReadWhatWasStored) {
  // Each row stores settings globally and reads them back through the word functions that take no
  // argument; the last row stores default settings, which read as unknown.
  const struct {
    NotificationSettings stored;
    const char* authorization;
    const char* style;
  } rows[] = {
      {settings_for_service(true), "granted", "banner"},
      {settings_for_service(false), "denied", "none"},
      {{kAuthProvisional, kStyleAlert}, "provisional", "alert"},
      {{}, "unknown", "unknown"},
  };
  for (const auto& row : rows) {
    store_notification_settings(row.stored);
    EXPECT_EQ(authorization_word(), row.authorization);
    EXPECT_EQ(alert_style_word(), row.style);
  }
}

}  // namespace
}  // namespace pelorin::desktop
