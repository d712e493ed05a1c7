#include "helpers/recorder/wav_piece.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/files.h"

namespace pelorin::recorder {
namespace {

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Moves `from` to `to` unless `to` exists; false with errno set otherwise.
bool move_without_replacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails on an existing name too.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

// How many later milliseconds a clashing piece may try before it is given up.
constexpr int kClashTries = 1000;

}  // namespace

std::string wav_bytes(std::span<const std::int16_t> samples) {
  auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  put32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // one channel
  put32(out, kRate);
  put32(out, kRate * 2);
  put16(out, 2);   // bytes per frame
  put16(out, 16);  // bits per sample
  out += "data";
  put32(out, data_bytes);
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

std::string piece_stem(const std::string& source, std::int64_t start_ms) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(start_ms));
  return source + "-" + digits;
}

bool PieceFolder::write_piece(const std::string& source, std::int64_t start_ms, std::span<const std::int16_t> samples) {
  std::string tmp = (dir_ / ("." + piece_stem(source, start_ms) + ".part")).string();
  unlink(tmp.c_str());  // a leftover of a killed run
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = !files::write_all(fd, wav_bytes(samples));
  written = close(fd) == 0 && written;
  if (written) {
    for (int i = 0; i < kClashTries; ++i) {
      std::string target = (dir_ / (piece_stem(source, start_ms + i) + ".wav")).string();
      if (move_without_replacing(tmp, target)) return true;
      if (errno != EEXIST) break;
    }
  }
  unlink(tmp.c_str());
  return false;
}

}  // namespace pelorin::recorder
