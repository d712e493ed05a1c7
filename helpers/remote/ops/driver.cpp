#include "helpers/remote/ops/driver.h"

#include <unistd.h>

#include "common/files.h"
#include "common/text.h"
#include "helpers/common/args.h"
#include "helpers/common/request.h"
#include "helpers/remote/ops/ax_ops.h"
#include "helpers/remote/ops/dialog_ops.h"
#include "helpers/remote/ops/input_ops.h"
#include "helpers/remote/ops/screen_ops.h"

namespace pelorin::remote {

using json::Json;

namespace {

Json bad_request() { return Json{{"ok", false}, {"error", "bad request"}}; }

// `raw` with JSON's "\uXXXX" escapes of ASCII characters written out, so
// that a search sees a word however a string spelled it ("unl\u006fck").
// Other escapes stay as they are ("\\u006f" is a backslash and "u006f").
std::string ascii_unescaped(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    if (raw[i + 1] == 'u' && i + 6 <= raw.size()) {
      int code = 0;
      for (std::size_t k = i + 2; k < i + 6 && code >= 0; ++k) {
        int d = text::hex_digit(raw[k]);
        code = d < 0 ? -1 : code * 16 + d;
      }
      if (code >= 0 && code < 0x80) {
        out.push_back(static_cast<char>(code));
        i += 5;
        continue;
      }
    }
    out.append(raw.substr(i, 2));
    ++i;
  }
  return out;
}

// An unlock request carries the user's password: its file never stays on
// disk, even when the request is malformed.
bool may_hold_password(std::string_view text) { return ascii_unescaped(text).find("unlock") != std::string::npos; }

}  // namespace

std::string mode_of(std::span<const std::string> argv) { return argv.size() > 1 ? argv[1] : "--check"; }

Outcome run_one_shot(std::span<const std::string> argv, Platform& platform) {
  std::string mode = mode_of(argv);
  if (mode == "--check") return {Json{{"trusted", platform.access.trusted()}, {"screen", platform.screen.capture_allowed()}}};
  if (mode == "--screen-prompt") return {Json{{"screen", platform.screen.capture_allowed()}}};
  if (mode == "--prompt") return {Json{{"trusted", platform.access.prompt()}}};
  if (mode != "run") return {bad_request()};

  auto in = helpers::arg(argv, "--in");
  if (!in) return {bad_request()};
  auto text = files::read_regular_file(*in, kMaxRequestBytes);
  if (!text) return {bad_request()};
  auto request = helpers::parse_request(*text);
  if (!request || !request->string("op")) {
    if (may_hold_password(*text)) ::unlink(in->c_str());
    return {bad_request()};
  }
  ::unlink(in->c_str());
  return {dispatch(request->body(), platform)};
}

json::Json dispatch(const json::Json& body, Platform& platform) {
  helpers::Request request(body);
  std::string name = request.string("op").value_or("");
  bool peek = name == "type-peek" || name == "key-peek";
  std::string op = peek ? name.substr(0, name.size() - 5) : name;

  if (auto result = display_op(op, request, platform.screen, platform.recorder_dir)) return *result;
  if (op == "windows") return op_windows(platform);

  if (!platform.access.trusted()) return Json{{"ok", false}, {"trusted", false}};
  if (op == "ax") return op_ax(request, platform);
  if (op == "dialogs") return op_dialogs();
  if (op == "press") return op_press(request);
  OperationContext context(request, platform, op, peek);
  if (op == "hit") return op_hit(context);
  if (op == "front") return op_front(context);
  if (op == "click" || op == "type" || op == "key") return op_input(context);
  if (op == "unlock") return op_unlock(context);
  return Json{{"ok", false}, {"error", "unknown operation"}};
}

}  // namespace pelorin::remote
