/*
 * Pins the attach backoff arithmetic and the exact bytes of the attach request.
 */
#include "desktop/server/window_attach.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(AttachBackoff, DoublesAfterShortConnectionsAndResetsAfterLongOnes) {
  std::vector<long> waits;
  auto backoff = kAttachInitialBackoff;
  for (int i = 0; i < 7; ++i) {
    backoff = next_attach_backoff(backoff, milliseconds(5));
    waits.push_back(backoff.count());
  }
  // From 800 ms, each short attach doubles the wait until it is capped at 30,000 ms.
  EXPECT_EQ(waits, (std::vector<long>{1600, 3200, 6400, 12800, 25600, 30000, 30000}));
  EXPECT_EQ(next_attach_backoff(milliseconds(30000), seconds(11)), milliseconds(800));
  // The reset needs strictly more than 10 s.
  EXPECT_EQ(next_attach_backoff(milliseconds(800), seconds(10)), milliseconds(1600));  // 10 s exactly is short
}

TEST(AttachRequest, ExactBytes) {
  std::string ticket(64, 'a');
  // Content-Length 76 is the 10-character {"token":" prefix, the 64-digit ticket and the
  // 2-character closing "}.
  EXPECT_EQ(attach_request("127.0.0.1:4580", ticket),
            "POST /api/window/attach HTTP/1.1\r\nHost: 127.0.0.1:4580\r\nContent-Type: application/json\r\n"
            "Content-Length: 76\r\nConnection: close\r\n\r\n{\"token\":\"" +
                ticket + "\"}");
}

}  // namespace
}  // namespace pelorin::desktop
