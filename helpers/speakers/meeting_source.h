// What the speaker watcher needs of the session's accessibility: the running
// applications with their identity, their windows as ax::Element trees, the
// web-content accessibility switches and the trust check. Logic is written
// against this interface and tested on JSON trees; atspi_meeting_source.h is
// the AT-SPI 2 implementation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/ax.h"

namespace pelorin::speakers {

struct RunningApp {
  std::string bundle;  // empty when the application has no identity
  std::int32_t pid = 0;
};

class MeetingSource {
 public:
  virtual ~MeetingSource() = default;
  // Running applications in the order the session lists them.
  virtual std::vector<RunningApp> running_apps() = 0;
  // The application's windows; none when it does not answer. Their elements
  // may answer from values read together with the listing.
  virtual std::optional<std::vector<ax::ElementPtr>> windows_of(std::int32_t pid) = 0;
  // Makes every element handed out so far read its values afresh on its next
  // use (a walk of elements kept from an earlier tick sees the window as it is now).
  virtual void forget_reads() = 0;
  // The switch that makes web content expose its tree; none when unreadable.
  virtual std::optional<bool> web_content_switch(std::int32_t pid) = 0;
  virtual void set_web_content_switch(std::int32_t pid, bool on) = 0;
  // Asks the application to keep its accessibility on (never set back).
  virtual void set_manual_accessibility(std::int32_t pid) = 0;
  // Whether this process may read other applications' accessibility; with
  // `prompt` it may switch the session's accessibility on first.
  virtual bool trusted(bool prompt) = 0;
};

}  // namespace pelorin::speakers
