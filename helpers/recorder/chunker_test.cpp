#include "helpers/recorder/chunker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/files.h"
#include "helpers/recorder/wav_piece.h"

using namespace pelorin::recorder;

namespace {

struct Piece {
  std::string source;
  std::int64_t start_ms;
  std::size_t samples;
};

struct PieceLog final : PieceWriter {
  std::vector<Piece> pieces;
  bool write_piece(const std::string& source, std::int64_t start_ms, std::span<const std::int16_t> samples) override {
    pieces.push_back({source, start_ms, samples.size()});
    return true;
  }
};

// Feeds a chunker the way file mode does: the clock is the position of the
// end of the audio appended so far, in 0.1 s buffers.
struct Feeder {
  PieceLog log;
  std::int64_t samples_in = 0;
  double now = 100;
  Chunker chunker;
  explicit Feeder(bool pieces = true)
      : chunker("mic", pieces ? &log : nullptr, [this] { return samples_in * 1000 / kRate; }, [this] { return now; }) {}

  // `seconds` of a 300 Hz tone at `amplitude` (0: silence).
  void add(double seconds, double amplitude) {
    auto total = static_cast<std::size_t>(std::lround(seconds * kRate));
    std::vector<std::int16_t> buffer;
    for (std::size_t i = 0; i < total; i += buffer.size()) {
      buffer.resize(std::min<std::size_t>(kRate / 10, total - i));
      for (std::size_t k = 0; k < buffer.size(); ++k)
        buffer[k] = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * 300 * double(samples_in + k) / kRate));
      samples_in += static_cast<std::int64_t>(buffer.size());
      chunker.append(buffer);
    }
  }
};

constexpr double kLoud = 0.3;

}  // namespace

TEST(Chunker, SilenceWritesNothingAndLeadInPrecedesSpeech) {
  Feeder f;
  f.add(30, 0);
  f.add(0, 0);
  EXPECT_TRUE(f.log.pieces.empty());
  EXPECT_FALSE(f.chunker.heard());
  // Speech of 4 s then silence: one piece once 10 s are buffered and the tail is quiet.
  f.add(4, kLoud);
  f.add(5, 0);
  EXPECT_TRUE(f.log.pieces.empty());
  f.add(2, 0);
  ASSERT_EQ(f.log.pieces.size(), 1u);
  const Piece& p = f.log.pieces[0];
  EXPECT_EQ(p.source, "mic");
  // The lead-in: between 0.5 s and 1 s before the speech began at 30 s.
  EXPECT_GE(p.start_ms, 29000);
  EXPECT_LE(p.start_ms, 29500);
  EXPECT_GE(p.samples, kMinPiece);
  EXPECT_LT(p.samples, kMinPiece + kRate / 10);
}

TEST(Chunker, LongSpeechIsCutAtTheMiddleOfTheQuietestWindow) {
  Feeder f;
  f.add(1, 0);
  std::int64_t speech_start = f.samples_in;
  // 22 s of speech, a dip of 0.3 s (too short for a pause cut), more speech.
  f.add(22, kLoud);
  f.add(0.3, 0);
  f.add(10, kLoud);
  ASSERT_GE(f.log.pieces.size(), 1u);
  const Piece first = f.log.pieces[0];
  std::int64_t first_start = first.start_ms;
  EXPECT_LE(first_start, speech_start * 1000 / kRate - 500);
  // The quietest 0.2 s window starts where the dip starts; the cut is 0.1 s later.
  std::int64_t dip_at = (speech_start + 22 * kRate) - first_start * kRate / 1000;
  EXPECT_EQ(static_cast<std::int64_t>(first.samples), dip_at + kRate / 10);
  f.chunker.finish();
  ASSERT_EQ(f.log.pieces.size(), 2u);
  EXPECT_EQ(f.log.pieces[1].start_ms, first_start + static_cast<std::int64_t>(first.samples) * 1000 / kRate);
}

TEST(Chunker, UninterruptedSpeechIsCutAtMaximumLength) {
  Feeder f;
  f.add(27, kLoud);
  ASSERT_EQ(f.log.pieces.size(), 1u);
  EXPECT_LE(f.log.pieces[0].samples, kMaxPiece);
  EXPECT_GE(f.log.pieces[0].samples, kMaxPiece - 6 * kRate);
}

TEST(Chunker, FinishWritesPendingSpeechOnlyBeyondHalfASecond) {
  struct Case {
    const char* name;
    double speech;
    std::size_t pieces;
  } cases[] = {
      {"0.3 s of speech (0.3 s buffered)", 0.3, 0},
      {"0.5 s of speech (exactly half a second)", 0.5, 0},
      {"0.6 s of speech", 0.6, 1},
      {"3 s of speech", 3, 1},
  };
  for (const auto& c : cases) {
    Feeder f;
    f.add(c.speech, kLoud);
    f.chunker.finish();
    EXPECT_EQ(f.log.pieces.size(), c.pieces) << c.name;
    // The buffer is empty afterwards: a second finish writes nothing more.
    f.chunker.finish();
    EXPECT_EQ(f.log.pieces.size(), c.pieces) << c.name;
  }
}

TEST(Chunker, WithoutPiecesLevelsAndSpeechStillWork) {
  Feeder f(false);
  EXPECT_EQ(f.chunker.last_loud(), -1000);
  f.now = 42;
  f.add(30, kLoud);
  f.chunker.finish();
  EXPECT_EQ(f.chunker.pieces(), 0);
  EXPECT_TRUE(f.chunker.heard());
  EXPECT_EQ(f.chunker.last_loud(), 42);
  EXPECT_NEAR(f.chunker.take_level(), kLoud / std::sqrt(2.0), 0.01);
  EXPECT_EQ(f.chunker.take_level(), 0);  // reading the level resets it
}

TEST(Chunker, RmsIsZeroForNothingAndScaledToFullScale) {
  EXPECT_EQ(rms({}), 0);
  std::vector<std::int16_t> full(100, -32768);
  EXPECT_FLOAT_EQ(rms(full), 1.0f);
}

TEST(WavPiece, BytesAreTheCanonicalHeaderAndSamples) {
  std::vector<std::int16_t> samples{1, -2, 0x1234};
  std::string expected("RIFF\x2a\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00"
                       "\x02\x00\x10\x00"
                       "data\x06\x00\x00\x00\x01\x00\xfe\xff\x34\x12",
                       50);
  EXPECT_EQ(wav_bytes(samples), expected);
}

TEST(WavPiece, NamesArePaddedToNineDigitsAndSortInTimeOrder) {
  EXPECT_EQ(piece_stem("mic", 0), "mic-000000000");
  EXPECT_EQ(piece_stem("sys", 12345), "sys-000012345");
  EXPECT_EQ(piece_stem("mic", 1234567890), "mic-1234567890");
  EXPECT_LT(piece_stem("mic", 0), piece_stem("mic", 12000));
}

class PieceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelorin-pieces-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PieceFolderTest, PiecesArePrivateAndAClashTakesTheNextFreeMillisecond) {
  PieceFolder folder(dir_);
  std::vector<std::int16_t> a(10, 1), b(20, 2);
  ASSERT_TRUE(folder.write_piece("mic", 12345, a));
  ASSERT_TRUE(folder.write_piece("mic", 12345, b));  // same start: nothing is replaced or dropped
  auto first = pelorin::files::read_all(dir_ / "mic-000012345.wav");
  auto second = pelorin::files::read_all(dir_ / "mic-000012346.wav");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, wav_bytes(a));
  EXPECT_EQ(*second, wav_bytes(b));
  struct stat st{};
  ASSERT_EQ(stat((dir_ / "mic-000012345.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".mic-000012345.part"));
}

TEST_F(PieceFolderTest, ALinkAtTheTemporaryNameIsNotFollowed) {
  std::filesystem::path victim = dir_ / "victim";
  { std::ofstream(victim) << "keep"; }
  std::filesystem::create_symlink(victim, dir_ / ".sys-000000001.part");
  PieceFolder folder(dir_);
  std::vector<std::int16_t> a(4, 7);
  ASSERT_TRUE(folder.write_piece("sys", 1, a));
  EXPECT_EQ(*pelorin::files::read_all(victim), "keep");
  EXPECT_EQ(*pelorin::files::read_all(dir_ / "sys-000000001.wav"), wav_bytes(a));
}

TEST_F(PieceFolderTest, AMissingFolderLosesThePieceWithoutLeftovers) {
  PieceFolder folder(dir_ / "gone");
  std::vector<std::int16_t> a(4, 7);
  EXPECT_FALSE(folder.write_piece("sys", 1, a));
}
