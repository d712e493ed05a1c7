#include "platform/x11/xres_pid.h"

#include <xcb/res.h>

#include <cstdlib>
#include <memory>

namespace pelorin::x11 {

std::optional<pid_t> client_pid(XcbConnection& x, xcb_window_t window) {
  if (!x.ok()) return std::nullopt;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.get(), &xcb_res_id);
  if (!extension || !extension->present) return std::nullopt;
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&std::free)> reply(
      xcb_res_query_client_ids_reply(x.get(), xcb_res_query_client_ids(x.get(), 1, &spec), nullptr), &std::free);
  if (!reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
    if (pid > 0 && pid <= 0x7fffffffu) return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

}  // namespace pelorin::x11
