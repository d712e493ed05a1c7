// Window operations for overlay windows: showing without focus, holding
// hidden and letting pointer input pass through.
#include <gtk/gtk.h>

#include "desktop/framework/app_impl.h"
#include "desktop/framework/main_thread.h"

namespace pelorin::framework {

namespace {

constexpr const char* kInputThroughKey = "pelorin-input-through";
constexpr const char* kReapplyOnMapKey = "pelorin-input-reapply";

void apply_input_shape(GtkWidget* widget, bool through) {
  GdkWindow* w = gtk_widget_get_window(widget);
  if (!w) return;
  if (through) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(w, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(w, nullptr, 0, 0);
  }
}

// A window manager that frames the window copies its input shape to the frame
// only when told of a change after it has taken the window on; a shape set
// before that would leave the frame taking the clicks. Setting it again once
// the window is mapped tells the manager.
gboolean reapply_input_shape(GtkWidget* widget, GdkEvent*, gpointer) {
  apply_input_shape(widget, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kInputThroughKey)) != 0);
  return FALSE;
}

void show_unfocused(WindowEntry& e) {
  gtk_window_set_focus_on_map(e.window, FALSE);
  if (!show_entry(e)) return;
  if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(e.window))) gdk_window_raise(w);
}

}  // namespace

bool App::show_without_focus(const std::string& label) { return with_window(impl_.get(), label, show_unfocused); }

// Given back, a window that is to be visible comes up as a floating window
// does, without taking the focus.
bool App::hold_hidden(const std::string& label, bool hold) {
  return with_window(impl_.get(), label, [hold](WindowEntry& e) {
    if (hold) {
      e.hold.hold(gtk_widget_get_visible(GTK_WIDGET(e.window)));
      gtk_widget_hide(GTK_WIDGET(e.window));
    } else if (e.hold.release().value_or(false)) {
      show_unfocused(e);
    }
  });
}

bool App::set_input_passthrough(const std::string& label, bool through) {
  return with_window(impl_.get(), label, [through](WindowEntry& e) {
    GtkWidget* widget = GTK_WIDGET(e.window);
    g_object_set_data(G_OBJECT(widget), kInputThroughKey, GINT_TO_POINTER(through ? 1 : 0));
    if (!g_object_get_data(G_OBJECT(widget), kReapplyOnMapKey)) {
      g_object_set_data(G_OBJECT(widget), kReapplyOnMapKey, GINT_TO_POINTER(1));
      g_signal_connect(widget, "map-event", G_CALLBACK(reapply_input_shape), nullptr);
    }
    gtk_widget_realize(widget);
    apply_input_shape(widget, through);
  });
}

}  // namespace pelorin::framework
