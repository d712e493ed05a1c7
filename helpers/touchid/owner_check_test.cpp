/*
 * Checks each Answer's word and status and the three reason cases: no arguments give the default,
 * only the first argument counts, and an empty one gives none.
 */
#include "helpers/touchid/owner_check.h"

#include <gtest/gtest.h>

namespace pelorin::touchid {
namespace {

TEST(OwnerCheck, AnswersAndReasons) {
  EXPECT_EQ(answer_word(Answer::ok), "ok");
  EXPECT_EQ(answer_status(Answer::ok), 0);
  EXPECT_EQ(answer_word(Answer::denied), "denied");
  EXPECT_EQ(answer_status(Answer::denied), 1);
  EXPECT_EQ(answer_word(Answer::unavailable), "unavailable");
  EXPECT_EQ(answer_status(Answer::unavailable), 2);

  EXPECT_EQ(reason_from({}), "unlock Pelorin Passwords");
  EXPECT_EQ(reason_from({"open the vault", "ignored"}), "open the vault");
  EXPECT_EQ(reason_from({""}), std::nullopt);
}

}  // namespace
}  // namespace pelorin::touchid
