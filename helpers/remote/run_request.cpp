#include "helpers/remote/run_request.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "common/files.h"
#include "common/text.h"

namespace pelorin::remote {
namespace {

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

bool may_hold_password(std::string_view text) { return ascii_unescaped(text).find("unlock") != std::string::npos; }

}  // namespace

std::optional<helpers::Request> take_run_request(const std::filesystem::path& in) {
  auto text = files::read_regular_file(in, kMaxRequestBytes);
  if (!text) return std::nullopt;
  auto request = helpers::parse_request(*text);
  if (!request || !request->string("op")) {
    if (may_hold_password(*text)) ::unlink(in.c_str());
    return std::nullopt;
  }
  ::unlink(in.c_str());
  return std::move(*request);
}

}  // namespace pelorin::remote
