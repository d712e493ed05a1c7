#include "helpers/touchid/owner_check.h"

#include <gtest/gtest.h>

namespace pelorin::touchid {
namespace {

TEST(OwnerCheck, AnswersAndReasons) {
  EXPECT_EQ(answerWord(Answer::ok), "ok");
  EXPECT_EQ(answerStatus(Answer::ok), 0);
  EXPECT_EQ(answerWord(Answer::denied), "denied");
  EXPECT_EQ(answerStatus(Answer::denied), 1);
  EXPECT_EQ(answerWord(Answer::unavailable), "unavailable");
  EXPECT_EQ(answerStatus(Answer::unavailable), 2);

  EXPECT_EQ(reasonFrom({}), "unlock Pelorin Passwords");
  EXPECT_EQ(reasonFrom({"open the vault", "ignored"}), "open the vault");
  EXPECT_EQ(reasonFrom({""}), std::nullopt);
}

}  // namespace
}  // namespace pelorin::touchid
