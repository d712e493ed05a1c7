#include "helpers/recorder/status.h"

#include "common/files.h"

namespace pelorin::recorder {

json::Json statusObject(const StatusValues& v) {
  json::Json status = {{"pid", v.pid},
                       {"ms", v.ms},
                       {"done", v.done},
                       {"mic", v.mic},
                       {"micAccess", v.micAccess},
                       {"system", v.system},
                       {"micLevel", static_cast<double>(v.micLevel)},
                       {"systemLevel", static_cast<double>(v.systemLevel)},
                       {"micHeard", v.micHeard},
                       {"systemHeard", v.systemHeard},
                       {"pieces", v.pieces}};
  for (const char* key : {"systemReopens", "systemOverloads", "systemEvents"})
    if (const auto* value = json::member(v.tapReport, key)) status[key] = *value;
  return status;
}

void publishStatus(const std::filesystem::path& out, const json::Json& status) {
  files::publish_atomically(out / "status.json", out / ".status.part", json::dump(status), 0600);
}

}  // namespace pelorin::recorder
