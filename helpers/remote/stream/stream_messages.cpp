#include "helpers/remote/stream/stream_messages.h"

#include "helpers/common/numbers.h"
#include "common/unicode_text.h"

namespace pelorin::remote::stream {

json::OrderedJson hello_message(std::string_view token_file_text, const std::vector<DisplayEntry>& displays,
                                bool screen, bool trusted) {
  auto list = json::OrderedJson::array();
  for (std::size_t i = 0; i < displays.size() && i < kMaxDisplays; ++i) {
    const auto& d = displays[i];
    list.push_back({{"id", d.id},
                    {"name", d.name},
                    {"x", d.bounds.x},
                    {"y", d.bounds.y},
                    {"width", d.bounds.w},
                    {"height", d.bounds.h},
                    {"scale", d.scale},
                    {"main", d.main}});
  }
  return {{"token", unicode::trim_white(token_file_text)},
          {"displays", std::move(list)},
          {"codecs", {"h264", "jpeg"}},
          {"screen", screen},
          {"trusted", trusted}};
}

std::int64_t input_sequence(const json::Json& msg) {
  const json::Json* v = json::member(msg, "n");
  if (!v) return 0;
  return helpers::clamped_integer<std::int64_t>(*v).value_or(0);
}

}  // namespace pelorin::remote::stream
