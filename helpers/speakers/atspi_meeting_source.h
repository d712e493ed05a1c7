// MeetingSource over AT-SPI 2: the bus's applications with their desktop
// file ids, their windows through the shared AT-SPI source, the session's
// screen-reader switch as the web-content switch, and the accessibility
// switch as trust.
#pragma once

#include "platform/atspi/atspi_source.h"
#include "helpers/speakers/meeting_source.h"

namespace pelorin::speakers {

class AtspiMeetingSource final : public MeetingSource {
 public:
  std::vector<RunningApp> running_apps() override;
  std::optional<std::vector<ax::ElementPtr>> windows_of(std::int32_t pid) override;
  void forget_reads() override { source_.forget_reads(); }
  std::optional<bool> web_content_switch(std::int32_t pid) override;
  void set_web_content_switch(std::int32_t pid, bool on) override;
  void set_manual_accessibility(std::int32_t pid) override;
  bool trusted(bool prompt) override;

 private:
  atspi::AtspiSource source_;
};

}  // namespace pelorin::speakers
