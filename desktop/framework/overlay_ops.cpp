// Window operations for overlay windows: showing without focus, holding
// hidden and letting pointer input pass through.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "desktop/framework/app_impl.h"
#include "desktop/framework/main_thread.h"
#include "platform/x11/ewmh.h"

namespace pelorin::framework {

namespace {

constexpr const char* kInputThroughKey = "pelorin-input-through";
constexpr const char* kReapplyOnMapKey = "pelorin-input-reapply";
constexpr const char* kPlaceOnMapKey = "pelorin-place-on-map";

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
  e.place_on_map.reset();
  gtk_window_set_focus_on_map(e.window, FALSE);
  if (!show_entry(e)) return;
  if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(e.window))) gdk_window_raise(w);
}

std::optional<std::uint32_t> x11_window(WindowEntry& e) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(e.window));
  if (!w || !GDK_IS_X11_WINDOW(w)) return std::nullopt;
  return GDK_WINDOW_XID(w);
}

Stacking read_stacking(x11::XcbConnection& x) { return {x11::client_list_stacking(x), x11::active_window(x)}; }

// Once the window manager has taken the window on again and stacked it as a
// new window (it maps the window after that), the window is put back where it
// stood (stacking_place.h).
gboolean put_back_in_place(GtkWidget*, GdkEvent*, gpointer data) {
  auto& e = *static_cast<WindowEntry*>(data);
  auto held = std::exchange(e.place_on_map, std::nullopt);
  auto self = x11_window(e);
  if (!held || !self) return FALSE;
  x11::XcbConnection x;
  if (!x.ok()) return FALSE;
  auto raised = windows_raised_back(*self, *held, read_stacking(x));
  if (!raised) return FALSE;
  x11::request_raise(x, *self);
  for (std::uint32_t window : *raised) x11::request_raise(x, window);
  // A round trip before the connection closes: the server may drop requests
  // still unread on a connection that has hung up.
  std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
  return FALSE;
}

// Shown again without the focus, and put back where it stood in the stacking
// order when it was held. A minimised window stays unmapped: the user's
// restoring it raises it.
void show_in_place(WindowEntry& e, Stacking held) {
  gtk_window_set_focus_on_map(e.window, FALSE);
  if (!e.minimized && x11_window(e)) {
    e.place_on_map = std::move(held);
    GObject* window = G_OBJECT(e.window);
    if (!g_object_get_data(window, kPlaceOnMapKey)) {
      g_object_set_data(window, kPlaceOnMapKey, GINT_TO_POINTER(1));
      g_signal_connect(window, "map-event", G_CALLBACK(put_back_in_place), &e);
    }
  }
  show_entry(e);
}

// Where an ordinary window stands as it is held shown. A window kept above
// has no place to keep: it comes back on top, as at every show.
Stacking stacking_to_keep(WindowEntry& e) {
  if (e.overlay || !gtk_widget_get_visible(GTK_WIDGET(e.window)) || !x11_window(e)) return {};
  x11::XcbConnection x;
  return x.ok() ? read_stacking(x) : Stacking{};
}

}  // namespace

bool App::show_without_focus(const std::string& label) { return with_window(impl_.get(), label, show_unfocused); }

// Given back, a window is shown without taking the focus: a show asked while
// it was held is carried out as show_without_focus does; otherwise it only
// gets back what it had, an ordinary window its place in the stacking order.
bool App::hold_hidden(const std::string& label, bool hold) {
  return with_window(impl_.get(), label, [hold](WindowEntry& e) {
    if (hold) {
      if (!e.hold.held()) e.held_stacking = stacking_to_keep(e);
      e.place_on_map.reset();
      e.hold.hold(gtk_widget_get_visible(GTK_WIDGET(e.window)));
      gtk_widget_hide(GTK_WIDGET(e.window));
      return;
    }
    Stacking held = std::exchange(e.held_stacking, {});
    switch (e.hold.release()) {
      case VisibilityHold::Back::hidden:
        break;
      case VisibilityHold::Back::asked:
        show_unfocused(e);
        break;
      case VisibilityHold::Back::as_it_was:
        if (e.overlay) {
          show_unfocused(e);
        } else {
          show_in_place(e, held);
        }
        break;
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
