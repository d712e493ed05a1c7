/*
 * Implements MeetingSource over AT-SPI 2. running_apps pairs each bus application's pid with the
 * bundle that identify_process finds for it, and the bundle is empty when none is found. Window
 * listing and forgetting reads go to the shared AT-SPI source. The per-pid switch calls ignore the
 * pid and act on the session's screen-reader and accessibility settings.
 */
#include "helpers/speakers/atspi_meeting_source.h"

#include "platform/apps/app_identity.h"
#include "platform/atspi/applications.h"
#include "platform/atspi/bus_status.h"

namespace pelorin::speakers {

std::vector<RunningApp> AtspiMeetingSource::running_apps() {
  std::vector<RunningApp> out;
  for (std::int32_t pid : atspi::application_pids()) {
    // An application with no identity is still listed, with an empty bundle, and call_apps then
    // passes over it.
    out.push_back(RunningApp{apps::identify_process(pid).bundle.value_or(""), pid});
  }
  return out;
}

std::optional<std::vector<ax::ElementPtr>> AtspiMeetingSource::windows_of(std::int32_t pid) {
  return source_.windows_of(pid);
}

// The switch is the session's: every application sees the same one.
std::optional<bool> AtspiMeetingSource::web_content_switch(std::int32_t) { return atspi::screen_reader_enabled(); }

void AtspiMeetingSource::set_web_content_switch(std::int32_t, bool on) { (void)atspi::set_screen_reader_enabled(on); }

void AtspiMeetingSource::set_manual_accessibility(std::int32_t) { (void)atspi::enable_accessibility(); }

bool AtspiMeetingSource::trusted(bool prompt) { return atspi::accessibility_trusted(prompt); }

}  // namespace pelorin::speakers
