#include "helpers/remote/stream/stream_conn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/thread.h"
#include "common/unix_socket.h"

namespace pelorin::remote::stream {

std::unique_ptr<Conn> Conn::open(std::string_view path, uid_t uid) {
  int fd = unix_socket::connect_to(path);
  if (fd < 0) return nullptr;
  if (!unix_socket::peer_runs_as(fd, uid)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<Conn>(fd);
}

Conn::Conn(int fd) : fd_(fd) {}

Conn::~Conn() {
  ended_ = true;  // no end report for our own shutdown
  ::shutdown(fd_, SHUT_RDWR);
  if (reader_) ::pthread_join(*reader_, nullptr);
  wq_.sync([] {});
  ::close(fd_);
}

bool Conn::admit(std::size_t size) {
  if (ended_) return false;
  // One message of any size passes while the backlog is within the limit.
  if (backlog_.fetch_add(size) > kMaxWriteBacklog) {
    backlog_ -= size;
    end(ConnEnd::backlog);
    return false;
  }
  return true;
}

void Conn::send(MessageType type, std::string_view payload) {
  auto frame = encode_frame(type, payload);
  if (!frame || !admit(frame->size())) return;  // too large to frame, or the session ends
  wq_.post([this, f = std::move(*frame)] {
    write_frame(f);
    backlog_ -= f.size();
  });
}

void Conn::json(MessageType type, const json::OrderedJson& object) { send(type, json::dump(object)); }

void Conn::send_latest(MessageType type, const json::OrderedJson& object) {
  auto frame = encode_frame(type, json::dump(object));
  if (!frame || !admit(frame->size())) return;
  std::lock_guard lock(latest_mu_);
  auto [waiting, fresh] = latest_.try_emplace(type, std::move(*frame));
  if (!fresh) {
    // The job already queued writes the newest.
    backlog_ -= waiting->second.size();
    waiting->second = std::move(*frame);
    return;
  }
  wq_.post([this, type] {
    std::string f;
    {
      std::lock_guard lock(latest_mu_);
      auto node = latest_.extract(type);
      if (node.empty()) return;
      f = std::move(node.mapped());
    }
    write_frame(f);
    backlog_ -= f.size();
  });
}

void Conn::write_frame(const std::string& frame) {
  if (ended_) return;
  std::size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return end(ConnEnd::write_failed);
    done += static_cast<std::size_t>(n);
  }
}

void Conn::end(ConnEnd why) {
  if (ended_.exchange(true)) return;
  EndHandler handler;
  {
    std::lock_guard lock(end_mu_);
    if (!on_end_) {
      early_end_ = why;
      return;
    }
    handler = on_end_;
  }
  handler(why);
}

void Conn::read_loop(FrameHandler on_frame, EndHandler on_end) {
  {
    std::lock_guard lock(end_mu_);
    on_end_ = on_end;
    if (early_end_) return on_end(*early_end_);
  }
  auto started = thread::start_joinable("stream reader", 0, [this, on_frame = std::move(on_frame)] {
    FrameDecoder decoder;
    std::string buf(65536, '\0');
    Frame frame;
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return end(ConnEnd::closed);
      decoder.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      for (;;) {
        auto cut = decoder.next(frame);
        if (cut == FrameDecoder::Cut::need_more) break;
        if (cut == FrameDecoder::Cut::bad_length) return end(ConnEnd::bad_length);
        on_frame(frame);
      }
    }
  });
  if (started) reader_ = *started;
  else end(ConnEnd::closed);
}

}  // namespace pelorin::remote::stream
