#include "desktop/server/page_access.h"

#include <mutex>

#include "common/log.h"
#include "common/random.h"
#include "desktop/server/portfinder.h"

namespace pelorin::desktop {

const std::string& make_launch_ticket() {
  static std::once_flag once;
  static std::string ticket;
  std::call_once(once, [] {
    auto token = random::hex_token(32);
    if (!token) {
      log::stop_abnormally("no randomness from the OS");
    }
    ticket = std::move(*token);
  });
  return ticket;
}

// The ticket goes only to the origin proved to be this user's server: the
// literal address 127.0.0.1 on the port whose listener was checked. The name
// "localhost" may resolve to another address (::1) where any user can listen,
// so pages there never get it.
std::string page_init_script_for(const std::optional<std::string>& base, const std::string& ticket) {
  if (!base) return {};
  return "(function(){try{if(window.top===window&&(location.origin==='" + *base +
         "'))Object.defineProperty(window,'__PELORIN_WINDOW__',{value:'" + ticket +
         "',enumerable:false,configurable:false,writable:false})}catch(e){}})();";
}

std::string page_init_script() { return page_init_script_for(server_base_url(), make_launch_ticket()); }

bool is_server_page(std::string_view url, const std::optional<std::string>& base) {
  return base && url.size() > base->size() && url.substr(0, base->size()) == *base && url[base->size()] == '/';
}

bool is_allowed_navigation_with(std::string_view url, const std::optional<std::string>& base) {
  if (is_server_page(url, base)) return true;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = url.substr(0, colon);
  if (scheme == "about" || scheme == "data" || scheme == "blob") return true;
  return url.starts_with("pelorin://localhost/");
}

bool is_allowed_navigation(const std::string& url) {
  // A page at the server's address gets the launch ticket, so the listener's
  // owner is checked afresh: the server may have ended and another user taken
  // its port since the last lookup.
  std::optional<std::string> base;
  if (url.starts_with("http://127.0.0.1:")) base = server_base_url(std::chrono::milliseconds::zero());
  return is_allowed_navigation_with(url, base);
}

}  // namespace pelorin::desktop
