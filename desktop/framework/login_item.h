// Start at login: an XDG autostart entry that runs the program with "--hidden".
#pragma once

#include <string>

namespace pelorin::framework {

struct LoginItem {
  std::string autostart_dir;  // "$XDG_CONFIG_HOME/autostart" (or ~/.config/autostart)
  std::string identifier;     // names the entry file "<identifier>.desktop"
  std::string name;           // shown by session managers
  std::string executable;     // absolute path of the program
};

// The autostart folder for the current environment.
std::string default_autostart_dir();

// The entry's text: Exec runs the executable, quoted for the desktop-entry format, with "--hidden".
std::string autostart_entry_text(const LoginItem& item);

bool enable_login_item(const LoginItem& item);
bool disable_login_item(const LoginItem& item);
bool login_item_enabled(const LoginItem& item);

}  // namespace pelorin::framework
