// The CLIPBOARD selection between clients of a real X server (run with the
// capture tests under Xvfb by tests/stages/70-remote-control.sh).
#include "platform/x11/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelorin::x11 {
namespace {

// Two owners take the clipboard from each other while a third client reads it
// all along: the selection always has an owner, so every read gets text. A
// request that reaches an owner between its claim and the server's answer to
// its owner check must be served too, not refused.
TEST(SelectionClipboard, AnOwnerServesFromTheMomentItClaims) {
  SelectionClipboard a, b, reader(std::chrono::milliseconds(500));
  ASSERT_TRUE(a.ok() && b.ok() && reader.ok());
  ASSERT_TRUE(a.set_text("from a"));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, refused{0};
  std::thread reading([&] {
    while (!done) {
      auto text = reader.text();
      ++reads;
      if (!text || (*text != "from a" && *text != "from b")) ++refused;
    }
  });
  for (int i = 0; i < 500 && refused == 0; ++i) {
    EXPECT_TRUE(b.set_text("from b"));
    EXPECT_TRUE(a.set_text("from a"));
  }
  // Let the reader finish a few reads against the last owner.
  for (int until = reads + 3; reads < until && refused == 0;) std::this_thread::yield();
  done = true;
  reading.join();
  EXPECT_EQ(refused, 0) << "of " << reads << " reads";
  EXPECT_EQ(reader.text(), "from a");
  EXPECT_EQ(a.text(), "from a");
}

}  // namespace
}  // namespace pelorin::x11
