// ax::Element over a record of a BatchReader: the values a walk reads come
// from batched reads; the rest (parent, labels, selection, actions) are single
// calls on the bus.
#pragma once

#include <memory>

#include "platform/atspi/ax.h"
#include "platform/atspi/batch_reader.h"

namespace pelorin::atspi {

// An element that knows its object on the bus (for same_as across readers).
class BusElement : public ax::Element {
 public:
  virtual ObjectRef object_ref() const = 0;
  bool same_as(const ax::Element& other) const final;
};

// An element of a batched reading; `reader` must outlive it.
ax::ElementPtr batch_element(BatchReader& reader, std::shared_ptr<Record> record);

}  // namespace pelorin::atspi
