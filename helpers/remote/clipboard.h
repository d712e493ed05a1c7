// The desktop's clipboard as the helper reads and sets it: text only. The
// stream session talks to this; X11Clipboard (x11_platform.h) is the real one.
#pragma once

#include <optional>
#include <string>

namespace pelorin::remote {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Its text (any bytes); none when it holds no text or did not answer in time.
  virtual std::optional<std::string> text() = 0;
  virtual void set_text(const std::string& text) = 0;
};

}  // namespace pelorin::remote
