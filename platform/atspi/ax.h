// The accessibility interface the helpers read: elements with the attribute
// names "AXRole", "AXTitle", ... (roles are named as in role_names.h), their
// children, parent and actions, and the session's focus and hit testing.
// Logic is written against these classes and tested on doubles; atspi_source.h
// is the AT-SPI 2 implementation. Every read answers none when it fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelorin::ax {

class Element;
using ElementPtr = std::shared_ptr<Element>;

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double w = 0, h = 0;
};
// A text selection in UTF-16 code units.
struct Range {
  long location = 0, length = 0;
};
// AXValue: text or a number.
using Value = std::variant<std::string, double>;

class Element {
 public:
  virtual ~Element() = default;
  // A text attribute: "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXHelp",
  // "AXPlaceholderValue", "AXIdentifier", "AXRoleDescription".
  virtual std::optional<std::string> text(std::string_view attribute) = 0;
  virtual std::optional<Value> value() = 0;
  virtual std::optional<bool> enabled() = 0;
  virtual std::optional<bool> focused() = 0;
  virtual std::optional<Point> position() = 0;
  virtual std::optional<Size> size() = 0;
  virtual std::optional<std::vector<ElementPtr>> children() = 0;
  virtual ElementPtr parent() = 0;
  // The element that labels this one (AXTitleUIElement).
  virtual ElementPtr title_element() = 0;
  virtual std::optional<std::int32_t> pid() = 0;
  virtual std::optional<Range> selected_range() = 0;
  // Performs the element's press (default) action.
  virtual bool press() = 0;
  virtual bool same_as(const Element& other) const = 0;
};

// The session's accessibility: applications' windows, focus and hit testing.
class Source {
 public:
  virtual ~Source() = default;
  // The AXWindows of the application with process `pid`; none when it exposes no tree.
  virtual std::optional<std::vector<ElementPtr>> windows_of(std::int32_t pid) = 0;
  // The focused element of the focused application (of process `focused_pid`).
  virtual ElementPtr focused_element(std::int32_t focused_pid) = 0;
  // The deepest element at a screen point in the windows of `pid`.
  virtual ElementPtr element_at(std::int32_t pid, double x, double y) = 0;
};

}  // namespace pelorin::ax
