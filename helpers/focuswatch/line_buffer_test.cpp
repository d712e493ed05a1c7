#include "helpers/focuswatch/line_buffer.h"

#include <gtest/gtest.h>

namespace pelorin::focuswatch {
namespace {

using Lines = std::vector<std::string>;

TEST(LineBuffer, CutsLinesAcrossReads) {
  LineBuffer b;
  EXPECT_EQ(b.append("{\"restore\":"), Lines{});
  EXPECT_EQ(b.append("1}\n{\"a\":2}\n\n{\"b"), (Lines{"{\"restore\":1}", "{\"a\":2}", ""}));
  EXPECT_EQ(b.append("\":3}\n"), Lines{"{\"b\":3}"});
}

TEST(LineBuffer, DecodesPerLineSoASplitCharacterArrivesWhole) {
  LineBuffer b;
  // "é" is C3 A9: the two bytes come in different reads.
  EXPECT_EQ(b.append("caf\xC3"), Lines{});
  EXPECT_EQ(b.append("\xA9\n"), Lines{"caf\xC3\xA9"});
  // Bytes that are not UTF-8 become U+FFFD, one per invalid sequence.
  EXPECT_EQ(b.append("a\xFF\xC3z\n"), Lines{"a\xEF\xBF\xBD\xEF\xBF\xBDz"});
}

TEST(LineBuffer, DiscardsTooMuchPendingTextThenReadsTheNextLine) {
  LineBuffer b;
  EXPECT_EQ(b.append(std::string(kMaxPendingCharacters, 'x')), Lines{});
  EXPECT_EQ(b.append("y"), Lines{});  // one over: everything pending is dropped
  EXPECT_EQ(b.append("zz\n{\"restore\":1}\n"), (Lines{"zz", "{\"restore\":1}"}));
  // Complete lines within a read that goes over the limit are dropped too.
  LineBuffer c;
  EXPECT_EQ(c.append("{}\n" + std::string(kMaxPendingCharacters, 'x')), Lines{});
  // Characters, not bytes, count: 65535 two-byte characters and the newline are within the limit.
  LineBuffer d;
  std::string wide;
  for (std::size_t i = 0; i + 1 < kMaxPendingCharacters; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(d.append(wide + "\n").size(), 1u);
}

}  // namespace
}  // namespace pelorin::focuswatch
