#include "helpers/remote/display_request.h"

#include "common/files.h"
#include "helpers/common/args.h"
#include "helpers/remote/run_request.h"

namespace pelorin::remote {

bool is_display_op(std::string_view op) { return op == "caps" || op == "screenshot" || op == "shot"; }

std::optional<helpers::Request> display_request(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != "run") return std::nullopt;
  auto in = helpers::arg(args, "--in");
  if (!in) return std::nullopt;
  auto text = files::read_regular_file(*in, kMaxRequestBytes);
  if (!text) return std::nullopt;
  auto request = helpers::parse_request(*text);
  if (!request || !is_display_op(request->string("op").value_or(""))) return std::nullopt;
  return std::move(*request);
}

}  // namespace pelorin::remote
