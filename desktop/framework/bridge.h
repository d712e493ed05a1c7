// The page bridge's message format and call routing, apart from WebKit so it
// can be tested without a display.
//
// A page's call reaches native code as one text: {"id":n,"cmd":"...","args":{...}}.
// The answer goes back as {"id":n,"ok":true,"value":...} or
// {"id":n,"ok":false,"error":"..."}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/framework/app.h"

namespace pelorin::framework::bridge {

// The isolated script world that holds the message handler.
inline constexpr const char* kWorld = "pelorin-bridge";
// The message handler's name in that world.
inline constexpr const char* kHandler = "pelorin";

struct Request {
  double id = 0;  // echoed back as given
  std::string command;
  Json args;  // always an object
};

// Parses a call; nullopt for anything that is not an object with a numeric id
// and a text command (args must be an object when present).
std::optional<Request> parse_request(std::string_view text);

std::string reply_text(double id, const CommandReply& reply);

// The caller as established natively: label of the view, and Local only when
// the committed URL is an app-local page.
CallSite call_site_for(const std::string& label, const std::string& committed_url);

// Whether a URL is an app-local page ("pelorin://localhost/...").
bool is_app_local_url(std::string_view url);

// Refusal texts pages see.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// The script that defines window.__PELORIN_IPC__ in the page's own world.
const std::string& page_world_script();
// The script in the isolated world that relays calls to the message handler.
const std::string& isolated_world_script();
// Script (for the isolated world) that hands one event to the page.
std::string deliver_event_script(const std::string& event, const Json& payload);

}  // namespace pelorin::framework::bridge
