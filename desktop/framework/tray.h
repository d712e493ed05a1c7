// Tray icon and menus: an Ayatana AppIndicator with a GTK menu. Item labels are
// shown literally (no mnemonics, no markup). Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelorin::framework {

struct MenuItem {
  std::string id;
  std::string label;  // empty with separator
  bool enabled = true;
  bool separator = false;
  std::function<void(const std::string& id)> on_activate;
  std::vector<MenuItem> submenu;
};

class Tray {
 public:
  // `id` names the indicator; `icon` is an icon name or an absolute image path.
  Tray(const std::string& id, const std::string& icon, const std::string& title);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_menu(const std::vector<MenuItem>& items);
  // Changes one item of the current menu (no markup, no mnemonics); false when no item has `id`.
  bool set_item(const std::string& id, const std::string& label, bool enabled);
  void set_icon(const std::string& icon);
  // The indicator's title: what hosts show as its name or tooltip.
  void set_title(const std::string& title);
  // Text shown beside the icon; empty: none.
  void set_label(const std::string& label);
  void set_visible(bool visible);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelorin::framework
