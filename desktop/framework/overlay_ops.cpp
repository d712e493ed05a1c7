// Window operations for overlay windows: showing without focus, holding
// hidden and letting pointer input pass through.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/framework/app_impl.h"
#include "desktop/framework/main_thread.h"
#include "platform/x11/ewmh.h"
#include "platform/x11/window_list.h"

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

Layer layer_of(const x11::ClientWindow& window) {
  if (window.kind == x11::WindowKind::above || window.kind == x11::WindowKind::panel) return Layer::above;
  return window.kept_below ? Layer::below : Layer::normal;
}

// The window manager's stacking order, desktop backgrounds left out (the
// window list leaves them out), with the layer of each window.
Stacking read_stacking(x11::XcbConnection& x) {
  Stacking stacking{{}, x11::active_window(x), {}};
  auto windows = x11::client_windows(x);  // front to back
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    stacking.windows.push_back(it->id);
    if (Layer layer = layer_of(*it); layer != Layer::normal) stacking.layers.emplace(it->id, layer);
  }
  return stacking;
}

// A round trip before the connection closes: the server may drop requests
// still unread on a connection that has hung up.
void finish_requests(x11::XcbConnection& x) {
  std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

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
  finish_requests(x);
  return FALSE;
}

// The window manager forgets the workspace of a window withdrawn, and the
// states that keep it above or below the others; GTK clears the workspace
// the window asks for before mapping it again (unless it is on every
// workspace), so the window comes back on the workspace the user is on, as
// an ordinary window. Once the window manager has taken it on (it does so as
// it gets the map request, which the sync makes sure it has before this), it
// is asked to move the window back and keep it as it was kept.
void back_to_workspace_and_layer(WindowEntry& e, std::optional<std::uint32_t> workspace, Layer kept) {
  auto self = x11_window(e);
  if (!self || (!workspace && kept == Layer::normal)) return;
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(e.window)));
  x11::XcbConnection x;
  if (!x.ok()) return;
  if (workspace) x11::request_workspace(x, *self, *workspace);
  if (kept != Layer::normal) {
    x11::request_state(x, *self, kept == Layer::above ? "_NET_WM_STATE_ABOVE" : "_NET_WM_STATE_BELOW");
  }
  finish_requests(x);
}

// Shown again without the focus, on the workspace it was on, kept above or
// below the others as it was, and put back where it stood in the stacking
// order when it was held. A minimised window stays unmapped: the user's
// restoring it raises it.
void show_in_place(WindowEntry& e, Stacking held, std::optional<std::uint32_t> workspace) {
  // The layer the window list put it in when held: kept above (an ordinary
  // window with _NET_WM_STATE_ABOVE) or kept below.
  Layer kept = Layer::normal;
  if (auto self = x11_window(e)) {
    if (auto layer = held.layers.find(*self); layer != held.layers.end()) kept = layer->second;
  }
  gtk_window_set_focus_on_map(e.window, FALSE);
  if (!e.minimized && x11_window(e)) {
    e.place_on_map = std::move(held);
    GObject* window = G_OBJECT(e.window);
    if (!g_object_get_data(window, kPlaceOnMapKey)) {
      g_object_set_data(window, kPlaceOnMapKey, GINT_TO_POINTER(1));
      g_signal_connect(window, "map-event", G_CALLBACK(put_back_in_place), &e);
    }
  }
  if (show_entry(e)) back_to_workspace_and_layer(e, workspace, kept);
}

// Where an ordinary window stands as it is held shown: its place in the
// stacking order (with the layer it is kept in) and its workspace; its place
// then follows what the window manager restacks while it is held. An overlay
// has neither: it comes back on top and on every workspace, as at every show.
void keep_place(WindowEntry& e) {
  e.restack_watch.reset();
  e.held_stacking = {};
  e.held_workspace.reset();
  auto self = x11_window(e);
  if (e.overlay || !gtk_widget_get_visible(GTK_WIDGET(e.window)) || !self) return;
  x11::XcbConnection x;
  if (!x.ok()) return;
  // Watching from before the read, so that no restack after it goes unseen.
  auto watch =
      std::make_unique<RestackWatch>([&e, self = *self](std::uint32_t window, const std::vector<std::uint32_t>& now) {
        follow_restack(e.held_stacking, self, window, now);
      });
  e.held_stacking = read_stacking(x);
  e.held_workspace = x11::window_workspace(x, *self);
  const auto& held = e.held_stacking.windows;
  if (std::find(held.begin(), held.end(), *self) != held.end()) e.restack_watch = std::move(watch);
}

}  // namespace

bool App::show_without_focus(const std::string& label) { return with_window(impl_.get(), label, show_unfocused); }

// Given back, a window is shown without taking the focus: a show asked while
// it was held is carried out as show_without_focus does; otherwise it only
// gets back what it had, an ordinary window its place in the stacking order.
bool App::hold_hidden(const std::string& label, bool hold) {
  return with_window(impl_.get(), label, [hold](WindowEntry& e) {
    if (hold) {
      if (!e.hold.held()) keep_place(e);
      e.place_on_map.reset();
      e.hold.hold(gtk_widget_get_visible(GTK_WIDGET(e.window)));
      gtk_widget_hide(GTK_WIDGET(e.window));
      return;
    }
    e.restack_watch.reset();
    Stacking held = std::exchange(e.held_stacking, {});
    auto workspace = std::exchange(e.held_workspace, std::nullopt);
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
          show_in_place(e, held, workspace);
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
