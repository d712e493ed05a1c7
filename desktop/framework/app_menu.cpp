// The application menu. Most Linux desktops have no global application menu,
// so the entries are kept as a model and their accelerators answer while the
// menu's window has the focus.
#include <gtk/gtk.h>

#include "desktop/framework/app_impl.h"
#include "desktop/framework/main_thread.h"

namespace pelorin::framework {

void App::set_app_menu(std::string window_label, std::vector<AppMenuEntry> entries,
                       std::function<void(const std::string& id)> on_choice) {
  run_on_main([impl = impl_.get(), window_label = std::move(window_label), entries = std::move(entries),
               on_choice = std::move(on_choice)]() mutable {
    impl->app_menu_window = std::move(window_label);
    impl->app_menu = std::move(entries);
    impl->on_app_menu = std::move(on_choice);
  });
}

bool App::Impl::handle_app_menu_key(GdkEventKey* event) {
  if (app_menu.empty() || !on_app_menu) return false;
  WindowEntry* entry = find(app_menu_window);
  if (!entry || gtk_widget_get_window(GTK_WIDGET(entry->window)) != gdk_window_get_toplevel(event->window) ||
      !gtk_window_is_active(entry->window)) {
    return false;
  }
  GdkModifierType wanted_mods = gtk_accelerator_get_default_mod_mask();
  guint keyval = gdk_keyval_to_lower(event->keyval);
  for (const auto& item : app_menu) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods);
    if (key != 0 && key == keyval && (event->state & wanted_mods) == mods) {
      on_app_menu(item.id);
      return true;
    }
  }
  return false;
}

}  // namespace pelorin::framework
