#include "broker/gated_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <optional>
#include <string>

namespace pelorin::broker {
namespace {

namespace asio = boost::asio;

// Frames the WebSocket layer writes while capturing are kept whole and in
// order; its writes complete at once until more than the limit waits, then
// the write is held until the writer takes the frames, or fails when the
// writer gives up.
TEST(GatedSocket, CapturedWritesCompleteAtOnceUntilTheLimitThenWaitForTheWriter) {
  asio::io_context runtime;
  GatedSocket socket{asio::ip::tcp::socket(runtime)};
  socket.set_writes(GatedSocket::Writes::capture);
  int wakes = 0;
  socket.on_captured([&] { ++wakes; });

  auto run_ready = [&] {
    runtime.restart();
    runtime.poll();
  };
  std::optional<std::pair<boost::system::error_code, std::size_t>> done;
  // Each frame stays alive for the whole test: a held write still points at it.
  std::deque<std::string> frames;
  auto write = [&](std::string text) {
    const std::string& frame = frames.emplace_back(std::move(text));
    done.reset();
    asio::async_write(socket, asio::buffer(frame), [&](boost::system::error_code ec, std::size_t n) { done.emplace(ec, n); });
    run_ready();
  };

  write("pong 1");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->second, 6u);
  write("pong 2");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(socket.take_captured(), "pong 1pong 2");

  const std::string big(GatedSocket::kCapturedLimit, 'x');
  write(big);
  ASSERT_TRUE(done);  // exactly the limit waits: not held
  write("y");
  EXPECT_FALSE(done) << "held while more than the limit waits";
  EXPECT_EQ(socket.take_captured(), big + "y");
  run_ready();
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->first);
  EXPECT_EQ(done->second, 1u);

  write(big);
  write("z");
  EXPECT_FALSE(done);
  socket.release_held(asio::error::operation_aborted);
  run_ready();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->first, asio::error::operation_aborted);
}

}  // namespace
}  // namespace pelorin::broker
