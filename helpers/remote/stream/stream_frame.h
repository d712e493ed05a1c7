// The stream socket's framing, both directions: a 4-byte big-endian length L
// (the bytes after it: one type byte and the payload), the type, the payload.
// Pure code: the connection (socket, reader thread, write queue) feeds bytes in
// and writes what encode_frame gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pelorin::remote::stream {

// Message types; the helper ignores incoming types not listed for its direction.
enum class MessageType : std::uint8_t {
  // helper to starter
  hello = 1,
  frame = 2,
  clipboard = 3,
  stats = 4,
  secure = 5,
  error = 6,
  // starter to helper
  config = 16,
  credit = 17,
  keyframe = 18,
  input = 19,
  set_clipboard = 20,
  copy = 21,
  stop = 22,
};

// The largest incoming L (8 MiB, inclusive); 0, or anything larger, ends the session.
inline constexpr std::uint32_t kMaxIncomingLength = 8u * 1024 * 1024;

// The big-endian unsigned 32-bit value at p (four bytes).
inline std::uint32_t read_be32(const char* p) {
  auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Whether a payload of `size` bytes can be framed (L = size + 1 fits 32 bits).
constexpr bool frame_fits(std::size_t size) { return size < std::size_t{0xFFFFFFFFu}; }

// The whole outgoing frame; none when the payload is too large to frame (the
// message is dropped rather than sent with a wrapped length).
std::optional<std::string> encode_frame(MessageType type, std::string_view payload);
// The payload of a JSON message: compact text (invalid UTF-8 in strings is
// replaced, so this never fails).
std::optional<std::string> encode_json_frame(MessageType type, const json::OrderedJson& object);

// An incoming payload as a JSON object; anything else (empty, not JSON, another
// kind of JSON) is an empty object.
json::Json payload_object(std::string_view payload);

struct Frame {
  std::uint8_t type = 0;
  std::string payload;
};

// Cuts the incoming byte stream into frames. feed() appends what one read gave;
// next() is called until it says need_more, so each frame is handled before the
// next one is cut. After bad_length the decoder stays bad.
class FrameDecoder {
 public:
  enum class Cut { frame, need_more, bad_length };

  void feed(std::string_view bytes);
  Cut next(Frame& out);
  std::size_t pending() const { return buf_.size() - start_; }

 private:
  std::string buf_;
  std::size_t start_ = 0;  // consumed bytes at the front of buf_, dropped lazily
  bool bad_ = false;
};

}  // namespace pelorin::remote::stream
