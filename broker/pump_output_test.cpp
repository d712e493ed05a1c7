#include "broker/pump_output.h"

#include <gtest/gtest.h>

#include <string>

#include "broker/screen/grid_rows.h"
#include "broker/screen/screen_state.h"
#include "common/json.h"
#include "common/utf8.h"

namespace pelorin::broker {
namespace {

// The texts of the data messages queued for `connection`, in queue order.
std::string received_text(const Connection& connection, std::size_t& messages) {
  std::string text;
  for (const auto& m : connection.channel->items) {
    auto value = json::parse<json::OrderedJson>(*m);
    EXPECT_TRUE(value && (*value)["t"] == "data" && (*value)["id"] == "out") << *m;
    text += (*value)["d"].get<std::string>();
    ++messages;
  }
  return text;
}

// Batches handed over faster than the output thread takes them reach the
// subscriber whole and in order, a character split between two batches as one
// character, in pieces of at most 16 KiB; the screen is fed and settled.
TEST(PumpOutput, BatchesReachTheSubscribersInOrderAndTheScreenSettles) {
  auto pty = std::make_shared<Pty>(screen::new_screen(80, 24));
  pty->id = "out";
  Connection connection{std::make_shared<OutgoingChannel>()};
  pty->subscribers.emplace(1, connection);

  std::string sent;
  {
    PumpOutput output(pty, 40000);
    OutputBatch batch;
    batch.bytes.resize(40000);
    for (int i = 0; i < 300; ++i) {
      // Lines of varying length, each batch ending inside a three-byte character.
      std::string bytes = (i == 0 ? "" : "\x82\xAC") + std::string(static_cast<std::size_t>(i * 97 % 300), 'a' + i % 26);
      bytes += " line " + std::to_string(i) + "\r\n";
      if (i == 299) bytes += "last";
      else bytes += "\xE2";
      std::copy(bytes.begin(), bytes.end(), batch.bytes.begin());
      batch.size = bytes.size();
      sent += bytes;
      output.hand_over(batch);
      EXPECT_EQ(batch.size, 0u);
      EXPECT_EQ(batch.bytes.size(), 40000u);
    }
    // A batch larger than one piece goes out in pieces.
    batch.size = 40000;
    std::fill(batch.bytes.begin(), batch.bytes.end(), 'z');
    sent += std::string(40000, 'z');
    output.hand_over(batch);
    output.finish();
  }
  std::size_t messages = 0;
  EXPECT_EQ(received_text(connection, messages), utf8::decode_lossy(sent));
  EXPECT_EQ(messages, 300u + 3u);
  EXPECT_EQ(connection.channel->items.back()->size(), std::string(R"({"t":"data","id":"out","d":""})").size() + 7232u);

  std::lock_guard lock(pty->screen_mutex);
  const screen::ScreenState& state = pty->screen.state();
  EXPECT_FALSE(state.deferring);
  EXPECT_EQ(state.terminal.primary().history_size(), 40);
  EXPECT_EQ(screen::cells_to_text(screen::read_row(state.terminal.primary(), 0).cells).substr(0, 4), "zzzz");
}

}  // namespace
}  // namespace pelorin::broker
