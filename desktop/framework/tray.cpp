#include "desktop/framework/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace pelorin::framework {

struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  // Item callbacks live as long as the menu that calls them.
  std::vector<std::unique_ptr<MenuItem>> items;
  std::map<std::string, GtkWidget*> widgets;  // items by id, owned by the menu
};

namespace {

// Indicator hosts read item labels with dbusmenu's access-key rule (a single
// "_" marks the key and is not shown, "__" shows one). Every underscore is
// doubled and the label is read with that rule here too, so GTK and the host
// both show the text as given and no item gets an access key.
std::string mnemonic_escaped(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

void set_item_label(GtkWidget* item, const std::string& label) {
  gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item), TRUE);
  gtk_menu_item_set_label(GTK_MENU_ITEM(item), mnemonic_escaped(label).c_str());
}

void on_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<MenuItem*>(data);
  if (item->on_activate) item->on_activate(item->id);
}

GtkWidget* build_menu(const std::vector<MenuItem>& items, std::vector<std::unique_ptr<MenuItem>>& keep,
                      std::map<std::string, GtkWidget*>& widgets) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& source : items) {
    GtkWidget* widget;
    if (source.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new();
      set_item_label(widget, source.label);
      gtk_widget_set_sensitive(widget, source.enabled);
      if (!source.id.empty()) widgets[source.id] = widget;
      if (!source.submenu.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(source.submenu, keep, widgets));
      } else {
        keep.push_back(std::make_unique<MenuItem>(source));
        g_signal_connect(widget, "activate", G_CALLBACK(on_item), keep.back().get());
      }
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  return menu;
}

}  // namespace

Tray::Tray(const std::string& id, const std::string& icon, const std::string& title) : impl_(new Impl) {
  impl_->indicator = app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(impl_->indicator, title.c_str());
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  set_menu({});
}

Tray::~Tray() {
  if (impl_->indicator) g_object_unref(impl_->indicator);
}

void Tray::set_menu(const std::vector<MenuItem>& items) {
  std::vector<std::unique_ptr<MenuItem>> keep;
  std::map<std::string, GtkWidget*> widgets;
  GtkWidget* menu = build_menu(items, keep, widgets);
  app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
  impl_->items = std::move(keep);
  impl_->widgets = std::move(widgets);
}

bool Tray::set_item(const std::string& id, const std::string& label, bool enabled) {
  auto it = impl_->widgets.find(id);
  if (it == impl_->widgets.end()) return false;
  set_item_label(it->second, label);
  gtk_widget_set_sensitive(it->second, enabled);
  return true;
}

void Tray::set_label(const std::string& label) {
  app_indicator_set_label(impl_->indicator, label.empty() ? nullptr : label.c_str(), nullptr);
}

void Tray::set_icon(const std::string& icon) { app_indicator_set_icon_full(impl_->indicator, icon.c_str(), ""); }

void Tray::set_title(const std::string& title) { app_indicator_set_title(impl_->indicator, title.c_str()); }

void Tray::set_visible(bool visible) {
  app_indicator_set_status(impl_->indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace pelorin::framework
