// The sign-in window's web process extension, loaded into each web process
// of its views. Pop-ups are made related to their opener, so they share its
// content manager, and a script message says nothing of the view it came
// from. This gives each frame, in the reporting script's world, the id of
// the page it belongs to (the one its view gives as its page id): the
// script sends it with every report. The world is created here, by name,
// before any page exists, so the window's user scripts of that name run in
// it; pages' scripts cannot read or change what it holds.
#include <webkit2/webkit-web-extension.h>

#include "helpers/signin/report_world.h"

namespace {

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  // Page ids are small counters, exact as numbers. Neither writable nor
  // configurable: the frame's document cannot take another page's.
  JSCValue* id = jsc_value_new_number(context, static_cast<double>(webkit_web_page_get_id(page)));
  jsc_value_object_define_property_data(global, pelorin::signin::kPageIdName, static_cast<JSCValuePropertyFlags>(0),
                                        id);
  g_object_unref(id);
  g_object_unref(global);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // Kept for the life of the process.
  WebKitScriptWorld* world = webkit_script_world_new_with_name(pelorin::signin::kReportWorld);
  g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
