#include "desktop/framework/login_item.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/files.h"

namespace pelorin::framework {

namespace {

std::string entry_path(const LoginItem& item) { return item.autostart_dir + "/" + item.identifier + ".desktop"; }

// Desktop-entry Exec quoting: the argument in double quotes, with ", `, $ and
// backslash escaped by a backslash; then every backslash doubled for the string-value level.
std::string quote_exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Names go in as plain text: no line breaks that would start new keys.
std::string single_line(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

std::string default_autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/") + "/.config/autostart";
}

std::string autostart_entry_text(const LoginItem& item) {
  std::string exec = item.executable;
  // A per-cent sign is a field code in Exec; doubling it keeps it literal.
  std::string escaped;
  for (char c : quote_exec_argument(exec)) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return "[Desktop Entry]\nType=Application\nName=" + single_line(item.name) + "\nExec=" + escaped +
         " --hidden\nX-GNOME-Autostart-enabled=true\nHidden=false\nNoDisplay=false\nTerminal=false\n";
}

bool enable_login_item(const LoginItem& item) {
  if (files::create_directories(item.autostart_dir, 0700)) return false;
  std::string path = entry_path(item);
  return !files::publish_atomically(path, files::temporary_path_for(path), autostart_entry_text(item), 0644);
}

bool disable_login_item(const LoginItem& item) {
  std::error_code ec;
  std::filesystem::remove(entry_path(item), ec);
  return !ec;
}

bool login_item_enabled(const LoginItem& item) { return access(entry_path(item).c_str(), F_OK) == 0; }

}  // namespace pelorin::framework
