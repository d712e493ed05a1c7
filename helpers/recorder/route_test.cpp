#include "helpers/recorder/route.h"

#include <gtest/gtest.h>

using namespace pelorin::recorder;

namespace {
Route speakers() {
  return Route{.device = 3, .uid = "speakers", .kind = "builtin", .rate = 48000, .source = "analog-output-speaker",
               .alive = true, .streams = {"48000/2/1819304813/32"}};
}
}  // namespace

TEST(Route, ChangeNamesTheFirstDifference) {
  struct Case {
    const char* name;
    void (*edit)(Route&);
    std::optional<std::string> reason;
  } cases[] = {
      {"same route", [](Route&) {}, std::nullopt},
      {"other device and rate", [](Route& r) { r.uid = "headset"; r.rate = 44100; }, "output-device"},
      {"same uid, new id", [](Route& r) { r.device = 9; }, "output-reappeared"},
      {"not alive", [](Route& r) { r.alive = false; r.rate = 1; }, "output-gone"},
      {"rate", [](Route& r) { r.rate = 44100; r.streams = {"-"}; }, "sample-rate"},
      {"streams", [](Route& r) { r.streams.push_back("-"); }, "stream-format"},
      {"port", [](Route& r) { r.source = "analog-output-headphones"; }, "data-source"},
  };
  for (const auto& c : cases) {
    Route now = speakers();
    c.edit(now);
    EXPECT_EQ(now.change(speakers()), c.reason) << c.name;
  }
}

TEST(Route, SummaryHidesTheIdentifierAndTruncatesTheRate) {
  Route r = speakers();
  r.rate = 44100.5;
  EXPECT_EQ(r.summary(), (pelorin::json::Json{{"kind", "builtin"}, {"rate", 44100}, {"id", "c2a95170"}}));
}

TEST(Route, DescribeAndTransportKind) {
  EXPECT_EQ(describe(std::nullopt), "-");
  EXPECT_EQ(describe(StreamFormat{48000, 2, kLinearPcm, 32, true}), "48000/2/1819304813/32");
  EXPECT_EQ(describe(StreamFormat{44100.9, 1, kLinearPcm, 16, false}), "44100/1/1819304813/16");
  struct Case {
    std::optional<std::uint32_t> code;
    const char* kind;
  } cases[] = {
      {std::nullopt, "unknown"},       {four_cc("bltn"), "builtin"},   {four_cc("usb "), "usb"},
      {four_cc("blue"), "bluetooth"},   {four_cc("blea"), "bluetooth"}, {four_cc("hdmi"), "hdmi"},
      {four_cc("dprt"), "displayport"}, {four_cc("airp"), "airplay"},   {four_cc("grup"), "aggregate"},
      {four_cc("fgrp"), "aggregate"},   {four_cc("virt"), "virtual"},   {four_cc("thun"), "thunderbolt"},
      {four_cc("zzzz"), "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(transport_kind(c.code), c.kind);
}
