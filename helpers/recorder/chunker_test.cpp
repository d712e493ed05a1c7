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
  std::int64_t startMs;
  std::size_t samples;
};

struct PieceLog final : PieceWriter {
  std::vector<Piece> pieces;
  bool writePiece(const std::string& source, std::int64_t startMs, std::span<const std::int16_t> samples) override {
    pieces.push_back({source, startMs, samples.size()});
    return true;
  }
};

// Feeds a chunker the way file mode does: the clock is the position of the
// end of the audio appended so far, in 0.1 s buffers.
struct Feeder {
  PieceLog log;
  std::int64_t samplesIn = 0;
  double now = 100;
  Chunker chunker;
  explicit Feeder(bool pieces = true)
      : chunker("mic", pieces ? &log : nullptr, [this] { return samplesIn * 1000 / RATE; }, [this] { return now; }) {}

  // `seconds` of a 300 Hz tone at `amplitude` (0: silence).
  void add(double seconds, double amplitude) {
    auto total = static_cast<std::size_t>(std::lround(seconds * RATE));
    std::vector<std::int16_t> buffer;
    for (std::size_t i = 0; i < total; i += buffer.size()) {
      buffer.resize(std::min<std::size_t>(RATE / 10, total - i));
      for (std::size_t k = 0; k < buffer.size(); ++k)
        buffer[k] = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * 300 * double(samplesIn + k) / RATE));
      samplesIn += static_cast<std::int64_t>(buffer.size());
      chunker.append(buffer);
    }
  }
};

constexpr double LOUD = 0.3;

}  // namespace

TEST(Chunker, SilenceWritesNothingAndLeadInPrecedesSpeech) {
  Feeder f;
  f.add(30, 0);
  f.add(0, 0);
  EXPECT_TRUE(f.log.pieces.empty());
  EXPECT_FALSE(f.chunker.heard());
  // Speech of 4 s then silence: one piece once 10 s are buffered and the tail is quiet.
  f.add(4, LOUD);
  f.add(5, 0);
  EXPECT_TRUE(f.log.pieces.empty());
  f.add(2, 0);
  ASSERT_EQ(f.log.pieces.size(), 1u);
  const Piece& p = f.log.pieces[0];
  EXPECT_EQ(p.source, "mic");
  // The lead-in: between 0.5 s and 1 s before the speech began at 30 s.
  EXPECT_GE(p.startMs, 29000);
  EXPECT_LE(p.startMs, 29500);
  EXPECT_GE(p.samples, MIN_PIECE);
  EXPECT_LT(p.samples, MIN_PIECE + RATE / 10);
}

TEST(Chunker, LongSpeechIsCutAtTheMiddleOfTheQuietestWindow) {
  Feeder f;
  f.add(1, 0);
  std::int64_t speechStart = f.samplesIn;
  // 22 s of speech, a dip of 0.3 s (too short for a pause cut), more speech.
  f.add(22, LOUD);
  f.add(0.3, 0);
  f.add(10, LOUD);
  ASSERT_GE(f.log.pieces.size(), 1u);
  const Piece first = f.log.pieces[0];
  std::int64_t firstStart = first.startMs;
  EXPECT_LE(firstStart, speechStart * 1000 / RATE - 500);
  // The quietest 0.2 s window starts where the dip starts; the cut is 0.1 s later.
  std::int64_t dipAt = (speechStart + 22 * RATE) - firstStart * RATE / 1000;
  EXPECT_EQ(static_cast<std::int64_t>(first.samples), dipAt + RATE / 10);
  f.chunker.finish();
  ASSERT_EQ(f.log.pieces.size(), 2u);
  EXPECT_EQ(f.log.pieces[1].startMs, firstStart + static_cast<std::int64_t>(first.samples) * 1000 / RATE);
}

TEST(Chunker, UninterruptedSpeechIsCutAtMaximumLength) {
  Feeder f;
  f.add(27, LOUD);
  ASSERT_EQ(f.log.pieces.size(), 1u);
  EXPECT_LE(f.log.pieces[0].samples, MAX_PIECE);
  EXPECT_GE(f.log.pieces[0].samples, MAX_PIECE - 6 * RATE);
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
    f.add(c.speech, LOUD);
    f.chunker.finish();
    EXPECT_EQ(f.log.pieces.size(), c.pieces) << c.name;
    // The buffer is empty afterwards: a second finish writes nothing more.
    f.chunker.finish();
    EXPECT_EQ(f.log.pieces.size(), c.pieces) << c.name;
  }
}

TEST(Chunker, WithoutPiecesLevelsAndSpeechStillWork) {
  Feeder f(false);
  EXPECT_EQ(f.chunker.lastLoud(), -1000);
  f.now = 42;
  f.add(30, LOUD);
  f.chunker.finish();
  EXPECT_EQ(f.chunker.pieces(), 0);
  EXPECT_TRUE(f.chunker.heard());
  EXPECT_EQ(f.chunker.lastLoud(), 42);
  EXPECT_NEAR(f.chunker.takeLevel(), LOUD / std::sqrt(2.0), 0.01);
  EXPECT_EQ(f.chunker.takeLevel(), 0);  // reading the level resets it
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
  EXPECT_EQ(wavBytes(samples), expected);
}

TEST(WavPiece, NamesArePaddedToNineDigitsAndSortInTimeOrder) {
  EXPECT_EQ(pieceStem("mic", 0), "mic-000000000");
  EXPECT_EQ(pieceStem("sys", 12345), "sys-000012345");
  EXPECT_EQ(pieceStem("mic", 1234567890), "mic-1234567890");
  EXPECT_LT(pieceStem("mic", 0), pieceStem("mic", 12000));
}

class PieceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelorin-pieces-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(PieceFolderTest, PiecesArePrivateAndAClashTakesTheNextFreeMillisecond) {
  PieceFolder folder(dir);
  std::vector<std::int16_t> a(10, 1), b(20, 2);
  ASSERT_TRUE(folder.writePiece("mic", 12345, a));
  ASSERT_TRUE(folder.writePiece("mic", 12345, b));  // same start: nothing is replaced or dropped
  auto first = pelorin::files::read_all(dir / "mic-000012345.wav");
  auto second = pelorin::files::read_all(dir / "mic-000012346.wav");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, wavBytes(a));
  EXPECT_EQ(*second, wavBytes(b));
  struct stat st{};
  ASSERT_EQ(stat((dir / "mic-000012345.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / ".mic-000012345.part"));
}

TEST_F(PieceFolderTest, ALinkAtTheTemporaryNameIsNotFollowed) {
  std::filesystem::path victim = dir / "victim";
  { std::ofstream(victim) << "keep"; }
  std::filesystem::create_symlink(victim, dir / ".sys-000000001.part");
  PieceFolder folder(dir);
  std::vector<std::int16_t> a(4, 7);
  ASSERT_TRUE(folder.writePiece("sys", 1, a));
  EXPECT_EQ(*pelorin::files::read_all(victim), "keep");
  EXPECT_EQ(*pelorin::files::read_all(dir / "sys-000000001.wav"), wavBytes(a));
}

TEST_F(PieceFolderTest, AMissingFolderLosesThePieceWithoutLeftovers) {
  PieceFolder folder(dir / "gone");
  std::vector<std::int16_t> a(4, 7);
  EXPECT_FALSE(folder.writePiece("sys", 1, a));
}
