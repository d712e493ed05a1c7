#include "helpers/remote/stream_session.h"

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/files.h"
#include "common/utf8.h"
#include "helpers/common/args.h"
#include "helpers/remote/stream_config.h"
#include "helpers/remote/stream_messages.h"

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
  // Bytes that are not UTF-8 inside a message's strings are replaced rather than
  // losing the whole message (a clipboard text or typed text with one bad byte).
  Json msg = payload_object(utf8::decode_lossy(frame.payload));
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
      p_.main.post([this, msg = std::move(msg)] { apply_input(msg); });
      break;
    case MessageType::set_clipboard:
      p_.main.post([this, text = json::get_string(msg, "text").value_or("")] { p_.clipboard.set_text(text); });
      break;
    case MessageType::copy:
      p_.main.post([this] {
        // Whatever bytes the owner gave, the answer is valid UTF-8 and always sent.
        auto text = utf8::decode_lossy(p_.clipboard.text().value_or(""));
        p_.conn.json(MessageType::clipboard, OrderedJson{{"text", std::move(text)}});
      });
      break;
    case MessageType::stop:
      p_.main.post([this] { stop(); });
      break;
    default:
      break;  // the helper's own types and unused ones
  }
}

void Session::apply_input(const Json& msg) {
  p_.injector.apply(msg, p_.display_bounds(p_.capture.display()));
  p_.capture.input_applied(input_sequence(msg));
}

void Session::release_input() {
  p_.injector.release_all();
  if (p_.finish_input) p_.finish_input();
}

void Session::stop() {
  release_input();
  auto exit = p_.exit;
  p_.capture.stop([exit] { exit(0); });
  p_.main.post_after(kStopGrace, [exit] { exit(0); });
}

void Session::end(ConnEnd) {
  // Release on the main queue, where input runs, but never wait on it without bound.
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  p_.main.post([this, done] {
    release_input();
    std::lock_guard lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  });
  {
    std::unique_lock lock(done->mu);
    done->cv.wait_for(lock, kReleaseWait, [&] { return done->done; });
  }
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
