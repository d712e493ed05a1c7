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

TEST(LineBuffer, DropsOnlyALineThatIsTooLong) {
  const std::string too_long(kMaxLineCharacters + 1, 'x');
  const std::string request = "{\"restore\":1}";
  // In one read, the lines around it are kept.
  LineBuffer one;
  EXPECT_EQ(one.append("{}\n" + too_long + "\n" + request + "\n"), (Lines{"{}", request}));
  // Over many reads it is dropped up to its newline, its end included: a
  // request-looking tail of a junk line is no request.
  LineBuffer many;
  EXPECT_EQ(many.append(std::string(kMaxLineCharacters, 'x')), Lines{});
  EXPECT_EQ(many.append("y"), Lines{});
  EXPECT_EQ(many.append(std::string(100000, 'z')), Lines{});
  EXPECT_EQ(many.append(request + "\n" + request + "\n"), Lines{request});
  // At the limit a line is kept; characters, not bytes, count.
  LineBuffer limit;
  std::string wide;
  for (std::size_t i = 0; i < kMaxLineCharacters; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(limit.append(wide.substr(0, 5)), Lines{});
  Lines kept = limit.append(wide.substr(5) + "\n");
  EXPECT_TRUE(kept == Lines{wide}) << kept.size() << " lines";
  EXPECT_EQ(limit.append(std::string(kMaxLineCharacters, 'x') + "\n").size(), 1u);
}

}  // namespace
}  // namespace pelorin::focuswatch
