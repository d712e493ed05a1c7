#include "helpers/recorder/status.h"

#include "common/files.h"

namespace pelorin::recorder {

json::Json status_object(const StatusValues& v) {
  json::Json status = {{"pid", v.pid},
                       {"ms", v.ms},
                       {"done", v.done},
                       {"mic", v.mic},
                       {"micAccess", v.mic_access},
                       {"system", v.system},
                       {"micLevel", static_cast<double>(v.mic_level)},
                       {"systemLevel", static_cast<double>(v.system_level)},
                       {"micHeard", v.mic_heard},
                       {"systemHeard", v.system_heard},
                       {"pieces", v.pieces}};
  for (const char* key : {"systemReopens", "systemOverloads", "systemEvents"})
    if (const auto* value = json::member(v.tap_report, key)) status[key] = *value;
  return status;
}

void publish_status(const std::filesystem::path& out, const json::Json& status) {
  files::publish_atomically(out / "status.json", out / ".status.part", json::dump(status), 0600);
}

}  // namespace pelorin::recorder
