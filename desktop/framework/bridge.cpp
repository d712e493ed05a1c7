/*
 * Turns page calls into requests and replies into texts, decides whether a caller's page is
 * app-local, and holds the two injected scripts that carry calls between page and native code. A
 * call starts in the page-world script's invoke and travels as a JSON text in a DOM event to the
 * isolated-world script. That script posts it to the message handler, and native code reads it
 * with parse_request. The reply_text result comes back through the isolated script to the page's
 * pending promise. Events go the other way, through deliver_event_script.
 */
#include "desktop/framework/bridge.h"

#include <cmath>

#include "common/json.h"

namespace pelorin::framework::bridge {

// Refuses rather than defaults: a missing or non-finite id or a non-text cmd gives nullopt, since
// the page matches each reply to its promise by the echoed id.
std::optional<Request> parse_request(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& message = *parsed;
  auto id = json::get_number(message, "id");
  auto command = json::get_string(message, "cmd");
  // isfinite keeps out ids the parser read as infinity or NaN, such as 1e999, which could not be
  // echoed back as a number.
  if (!id || !std::isfinite(*id) || !command) return std::nullopt;
  Request request{*id, std::move(*command), Json::object()};
  // Absent or null args leave the empty object set above; any other non-object, such as [1],
  // refuses the whole call.
  if (const Json* args = json::member(message, "args")) {
    if (args->is_object()) {
      request.args = *args;
    } else if (!args->is_null()) {
      return std::nullopt;
    }
  }
  return request;
}

std::string reply_text(double id, const CommandReply& reply) {
  // The id goes back as a double, so 7 is written 7.0; the page's JSON.parse reads that as 7 and
  // finds its pending entry.
  Json out = {{"id", id}, {"ok", reply.ok}};
  if (reply.ok) {
    out["value"] = reply.value;
  } else {
    out["error"] = reply.error;
  }
  // Compact output without ASCII escaping; invalid UTF-8 in a value or error text is replaced
  // instead of making dump throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_app_local_url(std::string_view url) {
  std::string_view prefix = "pelorin://localhost/";
  return url.substr(0, prefix.size()) == prefix;
}

CallSite call_site_for(const std::string& label, const std::string& committed_url) {
  // The view's label fills both the window and webview labels; only the committed URL, never
  // anything the page sends, decides Local.
  return CallSite{label, label, is_app_local_url(committed_url), committed_url};
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// Page world: the invoke function, event listeners and the drag region. Calls
// travel as JSON texts in DOM events, which both worlds can read.
const std::string& page_world_script() {
  // A function-local static, built once on first use, so callers always get the same text by
  // reference. In the script, the top-window and existing-API checks stop frames and a second
  // injection from installing. The API object is frozen and defined non-writable and
  // non-configurable. listen asks native code for a listener id before adding the handler, and its
  // returned function unlistens with that id. A primary mousedown on a drag region, caught in the
  // capture phase, asks for a drag, or for the maximize toggle when detail is 2 (a double-click).
  static const std::string kScript = R"JS((function(){
if (window.top !== window || window.__PELORIN_IPC__) return;
var seq = 0, pending = new Map(), handlers = new Map();
function invoke(cmd, args) {
  return new Promise(function (resolve, reject) {
    var id = ++seq;
    pending.set(id, {resolve: resolve, reject: reject});
    var text;
    try { text = JSON.stringify({id: id, cmd: String(cmd), args: args === undefined ? {} : args}); }
    catch (e) { pending.delete(id); reject(String(e)); return; }
    window.dispatchEvent(new CustomEvent('pelorin-ipc-request', {detail: text}));
  });
}
window.addEventListener('pelorin-ipc-reply', function (e) {
  var m; try { m = JSON.parse(e.detail); } catch (x) { return; }
  var p = pending.get(m.id); if (!p) return;
  pending.delete(m.id);
  if (m.ok) p.resolve(m.value); else p.reject(m.error);
});
window.addEventListener('pelorin-ipc-event', function (e) {
  var m; try { m = JSON.parse(e.detail); } catch (x) { return; }
  var list = handlers.get(m.event); if (!list) return;
  list.forEach(function (h) { try { h({event: m.event, payload: m.payload}); } catch (x) { console.error(x); } });
});
function listen(event, handler) {
  return invoke('plugin:event|listen', {event: event}).then(function (id) {
    var list = handlers.get(event) || new Set(); list.add(handler); handlers.set(event, list);
    return function () { list.delete(handler); return invoke('plugin:event|unlisten', {event: event, id: id}); };
  });
}
var api = Object.freeze({
  invoke: invoke,
  listen: listen,
  emit: function (event, payload) { return invoke('plugin:event|emit', {event: event, payload: payload}); },
  emitTo: function (target, event, payload) { return invoke('plugin:event|emit_to', {target: target, event: event, payload: payload}); }
});
Object.defineProperty(window, '__PELORIN_IPC__', {value: api, enumerable: false, configurable: false, writable: false});
document.addEventListener('mousedown', function (e) {
  if (e.button !== 0 || !e.target || !e.target.closest || !e.target.closest('[data-pelorin-drag-region]')) return;
  invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging').catch(function () {});
}, true);
})();)JS";
  return kScript;
}

// Isolated world: only this world can reach the message handler. It forwards
// the page's texts unchanged; the native side decides who is calling.
const std::string& isolated_world_script() {
  // The id is read before posting so that a rejected postMessage can still be answered with a
  // failure reply the page can match; a successful reply text is handed to the page unchanged.
  // __pelorinDeliver defined here is what deliver_event_script's text calls.
  static const std::string kScript = R"JS((function(){
if (window.top !== window) return;
var handler = window.webkit.messageHandlers.pelorin;
function reply(text) { window.dispatchEvent(new CustomEvent('pelorin-ipc-reply', {detail: text})); }
window.addEventListener('pelorin-ipc-request', function (e) {
  var text = e.detail; if (typeof text !== 'string') return;
  var id; try { id = JSON.parse(text).id; } catch (x) { return; }
  handler.postMessage(text).then(reply, function (err) {
    reply(JSON.stringify({id: id, ok: false, error: String(err && err.message || err)}));
  });
});
window.__pelorinDeliver = function (text) {
  window.dispatchEvent(new CustomEvent('pelorin-ipc-event', {detail: text}));
};
})();)JS";
  return kScript;
}

std::string deliver_event_script(const std::string& event, const Json& payload) {
  Json message = {{"event", event}, {"payload", payload}};
  // The message is encoded twice: first to a JSON text, then that text as a JSON string literal
  // with ASCII escaping, so quotes, </script> or U+2028 in the payload stay inside one literal
  // argument.
  Json text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The && guard turns the script into a no-op where __pelorinDeliver was never defined, as in a
  // frame, where the isolated script returns early.
  return "window.__pelorinDeliver&&window.__pelorinDeliver(" + text.dump(-1, ' ', true, Json::error_handler_t::replace) +
         ")";
}

}  // namespace pelorin::framework::bridge
