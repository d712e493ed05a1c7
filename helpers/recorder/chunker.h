// Speech chunker: measures the level of one audio source, keeps a short
// lead-in while nobody speaks and cuts speech at pauses into pieces of mostly
// 10 to 26 seconds, handed to a piece writer.
//
// Thread contract: every member takes the chunker's lock for its whole
// duration, so `append` may run on an audio delivery thread while the status
// writer reads the level and `finish` runs on the control queue. A piece is
// written on the thread whose `append` completed it, under the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace pelorin::recorder {

// Audio constants: every piece is 16 kHz mono 16-bit PCM.
inline constexpr int kRate = 16000;
inline constexpr float kSpeech = 0.006f;             // a buffer strictly above this RMS is speech
inline constexpr std::size_t kMinPiece = kRate * 10;  // no pause cut before 10 s
inline constexpr std::size_t kMaxPiece = kRate * 26;  // cut at the quietest point at 26 s
inline constexpr std::size_t kPause = kRate * 4 / 10;  // quiet tail needed for a pause cut
inline constexpr std::size_t kLeadIn = kRate / 2;     // audio kept before speech starts

// Root mean square of the samples scaled by 1/32768, summed in 32-bit float; 0 when empty.
float rms(std::span<const std::int16_t> samples);

// Where finished pieces go. Returns whether the piece was stored (and counts).
class PieceWriter {
 public:
  virtual ~PieceWriter() = default;
  virtual bool write_piece(const std::string& source, std::int64_t start_ms, std::span<const std::int16_t> samples) = 0;
};

class Chunker {
 public:
  // `writer` null: no pieces are written ("--no-pieces"), all else works as usual.
  // `ms_now` is the recording clock for piece start times; `uptime` a monotonic
  // clock in seconds for the time of the last speech.
  Chunker(std::string name, PieceWriter* writer, std::function<std::int64_t()> ms_now,
          std::function<double()> uptime);

  // Replaces the recording clock (file mode: the position in the file).
  void set_clock_ms(std::function<std::int64_t()> clock_ms);

  void append(std::span<const std::int16_t> samples);
  // Writes the last piece when speech is pending and more than 0.5 s is buffered; empties the buffer.
  void finish();
  // Highest buffer level since the previous call; resets it to 0.
  float take_level();
  double last_loud();
  bool heard();
  int pieces();

 private:
  void write();
  void cut_at_quietest_point();

  const std::string name;
  PieceWriter* const writer;
  std::function<std::int64_t()> ms_now_;
  std::function<double()> uptime_;

  std::mutex lock_;
  std::vector<std::int16_t> samples_;
  std::vector<std::int16_t> rest_;  // scratch for the quietest-point cut, kept for its storage
  std::int64_t start_ms_ = 0;
  bool heard_in_piece_ = false;
  float floor_ = 0.01f;
  float level_ = 0;
  bool heard_ = false;
  int pieces_ = 0;
  double loud_at_ = -1000;
};

}  // namespace pelorin::recorder
