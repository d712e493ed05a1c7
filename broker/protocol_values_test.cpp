/*
 * Table-driven checks of the protocol value rules: each case pairs a JSON message text with the
 * expected outcome, and every failing assertion prints that text. The resize cases cover clamping,
 * flooring and refused sizes. The kill cases cover falsy, numeric, named and refused signals, and
 * the reply case checks where the rid lands.
 */
#include "broker/protocol_values.h"

#include <gtest/gtest.h>

namespace pelorin::broker {
namespace {

// Dereferences the parse result without checking it, so every case text must be valid JSON.
OrderedJson parse(const char* text) { return *json::parse<OrderedJson>(text); }

TEST(Resize, ClampsFloorsAndIgnoresUnusableSizes) {
  struct Case {
    const char* message;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
  };
  // Worked example: cols 0.5 passes the above-zero check, floors to 0 and is raised to the minimum
  // 20. Cols 0 is refused outright because the check runs before clamping.
  const Case cases[] = {
      {R"({"cols":10,"rows":3})", std::pair{20, 5}},
      {R"({"cols":5000,"rows":5000})", std::pair{2000, 1000}},
      {R"({"cols":80.9,"rows":24.2})", std::pair{80, 24}},
      {R"({"cols":1e300,"rows":40})", std::pair{2000, 40}},
      {R"({"cols":0.5,"rows":0.5})", std::pair{20, 5}},
      {R"({"cols":18446744073709551615,"rows":6})", std::pair{2000, 6}},
      {R"({"cols":0,"rows":10})", std::nullopt},
      {R"({"cols":-1,"rows":10})", std::nullopt},
      {R"({"cols":"90","rows":30})", std::nullopt},
      {R"({"cols":100})", std::nullopt},
      {R"({"cols":-1e300,"rows":-1e300})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto size = requested_resize(parse(c.message));
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.message;
    if (size) {
      EXPECT_EQ(std::pair(size->cols, size->rows), *c.size) << c.message;
    }
  }
}

TEST(Kill, SignalChosenFromTheSignalValue) {
  struct Case {
    const char* message;
    std::optional<int> signal;
  };
  // Every falsy value (absent, null, 0, 0.0, empty string, false) selects 15. The value 9.0 is
  // refused even though it equals 9, because only JSON integers are taken as they are.
  const Case cases[] = {
      {R"({})", 15},
      {R"({"signal":null})", 15},
      {R"({"signal":0})", 15},
      {R"({"signal":0.0})", 15},
      {R"({"signal":""})", 15},
      {R"({"signal":false})", 15},
      {R"({"signal":9})", 9},
      {R"({"signal":-3})", -3},
      {R"({"signal":"INT"})", 2},
      {R"({"signal":"usr1"})", 10},
      {R"({"signal":"FOO"})", std::nullopt},
      {R"({"signal":9.5})", std::nullopt},
      {R"({"signal":9.0})", std::nullopt},
      {R"({"signal":true})", std::nullopt},
      {R"({"signal":[15]})", std::nullopt},
      {R"({"signal":{"n":15}})", std::nullopt},
      // Beyond 32 bits: no signal, rather than a wrapped, unrelated one.
      {R"({"signal":4294967298})", std::nullopt},
  };
  for (const auto& c : cases) {
    OrderedJson message = parse(c.message);
    EXPECT_EQ(choose_kill_signal(json::member(message, "signal")), c.signal) << c.message;
  }
}

TEST(FinishReply, EchoesAnyRidLast) {
  OrderedJson ok;
  ok["t"] = "ok";
  EXPECT_EQ(json::dump(finish_reply(parse(R"({"t":"kill"})"), ok)), R"({"t":"ok"})");
  // A null rid still counts as present, so it is echoed as the last key.
  EXPECT_EQ(json::dump(finish_reply(parse(R"({"rid":null,"t":"kill"})"), ok)), R"({"t":"ok","rid":null})");
  EXPECT_EQ(json::dump(finish_reply(parse(R"({"rid":{"b":1,"a":[2]}})"), ok)), R"({"t":"ok","rid":{"b":1,"a":[2]}})");
}

}  // namespace
}  // namespace pelorin::broker
