// Numbers written as text in the remote-control helper's results.
#pragma once

#include <string>

namespace pelorin::remote {

// The text form of a number: integers without a fraction ("3"), others in
// the shortest form that reads back as the same double ("0.25").
std::string number_text(double d);

}  // namespace pelorin::remote
