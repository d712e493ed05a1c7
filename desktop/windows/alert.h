// The shell's warning alert: a GTK message dialog of its own, plain text (no
// markup), not modal, brought to the front. Any thread (posted to the main thread).
#pragma once

#include <string>

namespace pelorin::desktop {

void show_alert(const std::string& title, const std::string& message);

}  // namespace pelorin::desktop
