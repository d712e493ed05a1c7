// The accessibility interface (ax.h) over AT-SPI 2, read with D-Bus calls of
// our own (bus_calls.h, batch_reader.h) on the calling thread; each call's
// failure answers none.
#pragma once

#include <memory>

#include "platform/atspi/ax.h"

namespace pelorin::atspi {

class BatchReader;
struct Record;

class AtspiSource final : public ax::Source {
 public:
  AtspiSource();
  ~AtspiSource() override;

  // The windows' elements read in batches (see batch_reader.h); each call
  // starts a new reading.
  std::optional<std::vector<ax::ElementPtr>> windows_of(std::int32_t pid) override;
  // Ends the current reading: elements handed out before read afresh.
  void forget_reads();
  // The focused and the hit element each start a reading of their own, which
  // reads no further than asked.
  ax::ElementPtr focused_element(std::int32_t focused_pid) override;
  ax::ElementPtr element_at(std::int32_t pid, double x, double y) override;

 private:
  static constexpr std::size_t kLargestWalk = 5000;  // the largest walk any helper makes
  // A new reading for a single element, from the windows of process `pid`
  // (their basics read); none when the application is not on the bus.
  std::optional<std::vector<std::shared_ptr<Record>>> windows_for_single(std::int32_t pid);
  // Whole windows, read ahead as far as the largest walk; and single elements.
  std::unique_ptr<BatchReader> walks_, singles_;
};

}  // namespace pelorin::atspi
