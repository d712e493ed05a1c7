/*
 * Checks that reset_read_buffer keeps the capacity of a buffer that stayed small and shrinks one
 * grown past kKeptReadBuffer.
 */
#include "broker/read_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

using pelorin::broker::kKeptReadBuffer;
using pelorin::broker::reset_read_buffer;

namespace {
void fill(boost::beast::flat_buffer& buffer, std::size_t size) {
  auto space = buffer.prepare(size);
  std::memset(space.data(), 'x', size);
  buffer.commit(size);
}
}  // namespace

TEST(ReadBuffer, GivenBackAfterALargeMessageKeptAfterSmallOnes) {
  boost::beast::flat_buffer buffer;
  fill(buffer, 16 * 1024);
  reset_read_buffer(buffer);
  const std::size_t small = buffer.capacity();
  EXPECT_GE(small, 16u * 1024);  // kept: no allocation per message
  // 4 MiB is far past the 64 KiB kept, so the reset must give the capacity back.
  fill(buffer, 4 * 1024 * 1024);
  reset_read_buffer(buffer);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_LE(buffer.capacity(), kKeptReadBuffer);
}
