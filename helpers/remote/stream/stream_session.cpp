#include "helpers/remote/stream/stream_session.h"

#include <unistd.h>

#include "common/files.h"
#include "common/utf8.h"
#include "helpers/common/args.h"
#include "helpers/remote/stream/stream_config.h"
#include "helpers/remote/stream/stream_messages.h"

namespace pelorin::remote::stream {

using json::Json;
using json::OrderedJson;

std::optional<StreamStart> read_start(std::span<const std::string> argv) {
  auto sock = helpers::arg(argv, "--sock");
  if (!sock) return std::nullopt;
  auto token_file = helpers::arg(argv, "--token-file");
  if (!token_file) return std::nullopt;
  auto text = files::read_all(*token_file);
  if (!text || text->size() > kMaxTokenFileBytes || !utf8::is_valid(*text)) return std::nullopt;
  (void)::unlink(token_file->c_str());  // a failure to delete changes nothing
  return StreamStart{*sock, std::move(*text)};
}

void Session::handle(const Frame& frame) {
  if (ending_) return;
  // Bytes that are not UTF-8 inside a message's strings are replaced rather than
  // losing the whole message (a clipboard text or typed text with one bad byte).
  Json msg = payload_object(utf8::decode_lossy(frame.payload));
  std::size_t cost = frame.payload.size() + kQueuedMessageCost;
  switch (static_cast<MessageType>(frame.type)) {
    case MessageType::config:
      p_.capture.configure(msg);
      break;
    case MessageType::credit:
      p_.capture.credit(credit_count(msg));
      break;
    case MessageType::keyframe:
      p_.capture.keyframe();
      break;
    case MessageType::input:
      if (!p_.input_allowed()) {
        p_.conn.json(MessageType::error, OrderedJson{{"error", kInputNotAllowed}});
        break;
      }
      post_main(cost, [this, msg = std::move(msg)] { apply_input(msg); });
      break;
    case MessageType::set_clipboard:
      post_main(cost, [this, text = json::get_string(msg, "text").value_or("")] { p_.clipboard.set_text(text); });
      break;
    case MessageType::copy:
      post_main(cost, [this] {
        // Whatever bytes the owner gave, the answer is valid UTF-8 and always sent.
        auto text = utf8::decode_lossy(p_.clipboard.text().value_or(""));
        p_.conn.send_latest(MessageType::clipboard, OrderedJson{{"text", std::move(text)}});
      });
      break;
    case MessageType::stop:
      post_main(cost, [this] { stop(); });
      break;
    default:
      break;  // the helper's own types and unused ones
  }
}

void Session::post_main(std::size_t cost, std::function<void()> task) {
  if (main_backlog_.fetch_add(cost) > kMaxMainBacklog) {
    main_backlog_ -= cost;
    end();
    return;
  }
  p_.main.post([this, cost, task = std::move(task)] {
    main_backlog_ -= cost;
    if (!ending_) task();
  });
}

void Session::apply_input(const Json& msg) {
  {
    std::lock_guard lock(input_mu_);
    if (input_closed_) return;  // after a stop: nothing more is pressed, no number recorded
    p_.injector.apply(msg, p_.display_bounds(p_.capture.display()));
  }
  p_.capture.input_applied(input_sequence(msg));
}

void Session::close_input() {
  p_.injector.cancel();
  std::lock_guard lock(input_mu_);
  if (input_closed_) return;
  input_closed_ = true;
  p_.injector.release_all();
  if (p_.finish_input) p_.finish_input();
}

void Session::stop() {
  close_input();
  auto exit = p_.exit;
  p_.capture.stop([exit] { exit(0); });
  p_.main.post_after(kStopGrace, [exit] { exit(0); });
}

void Session::end() {
  ending_ = true;
  close_input();
  p_.exit(0);
}

void Session::tick() {
  if (p_.secure_on != secure_sent_) {
    secure_sent_ = p_.secure_on;
    p_.conn.json(MessageType::secure, OrderedJson{{"on", secure_sent_}});
  }
  p_.capture.stats();
}

}  // namespace pelorin::remote::stream
