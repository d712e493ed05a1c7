// The accessibility interface (ax.h) over AT-SPI 2. Reads are synchronous
// D-Bus calls on the calling thread; each call's failure answers none.
#pragma once

#include <dbus/dbus.h>

#include <memory>

#include "helpers/platform/atspi/ax.h"

namespace pelorin::atspi {

// Connects to the accessibility bus (once per process); false when it cannot.
bool connect();

class BatchReader;

class AtspiSource final : public ax::Source {
 public:
  // `per_call`: the windows' elements read each value with its own call, as
  // the other elements do (the reference the batched reads are checked against).
  explicit AtspiSource(bool per_call = false);
  ~AtspiSource() override;

  // The windows' elements read in batches (see batch_reader.h); each call
  // starts a new reading.
  std::optional<std::vector<ax::ElementPtr>> windows_of(std::int32_t pid) override;
  // Ends the current reading: elements handed out before read afresh.
  void forget_reads();
  ax::ElementPtr focused_element(std::int32_t focused_pid) override;
  ax::ElementPtr element_at(std::int32_t pid, double x, double y) override;

 private:
  static constexpr std::size_t kReadAhead = 5000;  // the largest walk any helper makes
  bool per_call_ = false;
  std::unique_ptr<BatchReader> reader_;
  DBusConnection* private_bus_ = nullptr;
};

}  // namespace pelorin::atspi
