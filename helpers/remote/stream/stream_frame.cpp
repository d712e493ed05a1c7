#include "helpers/remote/stream/stream_frame.h"

namespace pelorin::remote::stream {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

}  // namespace

std::optional<std::string> encode_frame(MessageType type, std::string_view payload) {
  if (!frame_fits(payload.size())) return std::nullopt;
  std::string out;
  out.reserve(payload.size() + 5);
  put_u32(out, static_cast<std::uint32_t>(payload.size() + 1));
  out.push_back(static_cast<char>(type));
  out.append(payload);
  return out;
}

std::optional<std::string> encode_json_frame(MessageType type, const json::OrderedJson& object) {
  return encode_frame(type, json::dump(object));
}

json::Json payload_object(std::string_view payload) {
  auto v = json::parse(payload);
  if (!v || !v->is_object()) return json::Json::object();
  return std::move(*v);
}

void FrameDecoder::feed(std::string_view bytes) {
  if (bad_) return;
  // Drop consumed bytes once they are the larger part, so appends stay amortised O(n).
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  buf_.append(bytes);
}

FrameDecoder::Cut FrameDecoder::next(Frame& out) {
  if (bad_) return Cut::bad_length;
  // The length is judged as soon as its four bytes are in: a bad one alone ends the stream.
  if (pending() < 4) return Cut::need_more;
  const char* p = buf_.data() + start_;
  std::uint32_t len = read_be32(p);
  if (len == 0 || len > kMaxIncomingLength) {
    bad_ = true;
    return Cut::bad_length;
  }
  if (pending() - 4 < len) return Cut::need_more;
  out.type = static_cast<std::uint8_t>(p[4]);
  out.payload.assign(p + 5, len - 1);
  start_ += std::size_t{len} + 4;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  return Cut::frame;
}

}  // namespace pelorin::remote::stream
