#include "helpers/recorder/file_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "helpers/recorder/wav_piece.h"
#include "testing/temp_dir.h"

using namespace pelorin::recorder;
using pelorin::test_support::TempDir;

namespace {

// A mono 16-bit WAV file of `samples` that claims `rate` samples a second.
void write_wav(const std::filesystem::path& path, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  std::string bytes = wav_bytes(samples);
  auto put32 = [&bytes](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put32(24, rate);
  put32(28, rate * 2);
  std::ofstream(path, std::ios::binary) << bytes;
}

// A loud tone, so that every sample counts as speech.
std::vector<std::int16_t> loud(std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(10000 * std::sin(i * 0.3));
  return out;
}

}  // namespace

TEST(FileMode, RefusesAFileWhoseRateIsOutOfRangeAndWritesNothing) {
  TempDir t;
  auto out = t.path() / "out";
  std::filesystem::create_directory(out);
  PieceFolder folder(out);
  struct Case {
    std::uint32_t rate;
    const char* shown;
  } cases[] = {{1, "(1 Hz, 1 channels)"}, {3999, "(3999 Hz, 1 channels)"}, {1000000, "(1000000 Hz, 1 channels)"}};
  for (const auto& c : cases) {
    // 2 KB of sound: at 1 Hz it would last 17 minutes and make dozens of pieces.
    auto file = t.path() / "in.wav";
    write_wav(file, c.rate, loud(1024));
    Chunker sys("sys", &folder, [] { return std::int64_t{0}; }, [] { return 0.0; });
    auto cut = cut_file(file.string(), sys);
    ASSERT_FALSE(cut) << c.rate << " Hz";
    EXPECT_NE(cut.error().find(c.shown), std::string::npos) << cut.error();
    EXPECT_TRUE(std::filesystem::is_empty(out)) << c.rate << " Hz";
  }
}

TEST(FileMode, CutsAFileAtALowRealRate) {
  TempDir t;
  PieceFolder folder(t.path());
  auto file = t.path() / "in.wav";
  write_wav(file, 8000, loud(8000 * 12));  // 12 s of speech: one piece at 12 s
  Chunker sys("sys", &folder, [] { return std::int64_t{0}; }, [] { return 0.0; });
  auto cut = cut_file(file.string(), sys);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, 1);
  EXPECT_TRUE(std::filesystem::exists(t.path() / "sys-000000000.wav"));
}
