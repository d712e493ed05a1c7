/*
 * Checks the conversions in pulse_backends on hand-built devices and sample specs, with no sound
 * server involved.
 */
#include "helpers/recorder/pulse_backends.h"

#include <gtest/gtest.h>

using namespace pelorin::recorder;
using pelorin::audio::Device;

// Each case sets only the properties its rule needs. The hdmi case shows the port check winning
// over the pci bus, and the empty case shows that no properties map to unknown.
TEST(PulseBackends, TransportKindComesFromTheOutputsProperties) {
  struct Case {
    const char* name;
    pelorin::audio::Properties props;
    const char* port;
    const char* kind;
  } cases[] = {
      {"no properties", {}, "", "unknown"},
      {"usb headset", {{"device.bus", "usb"}}, "analog-output", "usb"},
      {"bluetooth", {{"device.api", "bluez"}}, "", "bluetooth"},
      {"hdmi on the sound card", {{"device.bus", "pci"}}, "hdmi-output-0", "hdmi"},
      {"laptop speakers", {{"device.bus", "pci"}}, "analog-output-speaker", "builtin"},
      {"airplay", {{"device.api", "raop"}}, "", "airplay"},
      {"null sink", {{"device.class", "abstract"}}, "", "virtual"},
      {"something else", {{"device.class", "sound"}}, "", "other"},
  };
  for (const auto& c : cases) {
    Device d;
    d.properties = c.props;
    d.active_port = c.port;
    EXPECT_EQ(transport_kind(transport_code(d)), c.kind) << c.name;
  }
}

// Kind is virtual because no bus is set and the port contains no hdmi or displayport name, so the
// abstract class rule is reached. The stream string is rate/channels/format id/bits.
TEST(PulseBackends, RouteOfASink) {
  Device sink;
  sink.index = 7;
  sink.name = "speakers";
  sink.spec = {PA_SAMPLE_S16LE, 44100, 2};
  sink.active_port = "analog-output-speaker";
  sink.properties = {{"device.class", "abstract"}};
  Route r = route_of(sink);
  EXPECT_EQ(r, (Route{.device = 7, .uid = "speakers", .kind = "virtual", .rate = 44100,
                      .source = "analog-output-speaker", .alive = true, .streams = {"44100/2/1819304813/16"}}));
  // Native-endian float32 is linear PCM at 32 bits with is_float set, while mu-law is reported as
  // 8 bits with its own id.
  pa_sample_spec f32{PA_SAMPLE_FLOAT32NE, 48000, 1};
  EXPECT_EQ(format_of(f32), (StreamFormat{48000, 1, kLinearPcm, 32, true}));
  pa_sample_spec ulaw{PA_SAMPLE_ULAW, 8000, 1};
  EXPECT_EQ(describe(format_of(ulaw)), "8000/1/1970037111/8");
}
