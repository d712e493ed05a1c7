// The desktop file a program was launched from, as launchers that follow GIO
// record it in the program's environment (GIO_LAUNCHED_DESKTOP_FILE): the
// helpers' stand-in for an application identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::apps {

// The desktop file id ("org.example.Editor" for .../org.example.Editor.desktop)
// named in the NUL-separated environment `environ` (the text of
// /proc/<pid>/environ); none when the variable is missing or names nothing.
std::optional<std::string> launched_desktop_id(std::string_view environ);

}  // namespace pelorin::apps
