// Test program for the disk-image stage, bundled as Pelorin.app: runs the
// shell's placement decision and move without a window, and, started as the
// moved copy, records how it was started. The system paths come from the
// environment (this program is never shipped).
//
//   placement-driver info           prints the placement reply and the bundle's path
//   placement-driver move FILE...   queues FILE... as opened files and moves the app
//   placement-driver ARGS...        appends {"exe":...,"args":[...]} to $PELORIN_TEST_RECORD
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/placement/move_to_applications.h"
#include "desktop/placement/placement.h"
#include "desktop/placement/placement_window.h"
#include "desktop/system_paths.h"

using namespace pelorin::desktop;

int main(int argc, char** argv) {
  SystemPaths paths = system_paths();
  if (const char* v = std::getenv("PELORIN_TEST_VOLUMES")) paths.volumes = v;
  if (const char* v = std::getenv("PELORIN_TEST_APPLICATIONS")) paths.applications = v;
  set_system_paths(paths);
  std::vector<std::string> args(argv + 1, argv + argc);

  if (!args.empty() && args[0] == "info") {
    nlohmann::json out = placement_info_now();
    auto bundle = bundle_path();
    out["bundle"] = bundle ? bundle->string() : "";
    std::puts(out.dump().c_str());
    return 0;
  }
  if (!args.empty() && args[0] == "move") {
    handover_state().append(std::vector<fs::path>(args.begin() + 1, args.end()));
    auto moved = move_to_applications_with(real_move_context(), false);
    std::puts(nlohmann::json(moved ? moved->string() : "rejected: " + moved.error()).dump().c_str());
    return moved ? 0 : 1;
  }
  const char* record = std::getenv("PELORIN_TEST_RECORD");
  if (!record) return 2;
  auto exe = own_executable_path();
  std::ofstream(record, std::ios::app) << nlohmann::json({{"exe", exe ? exe->string() : ""}, {"args", args}}).dump()
                                       << "\n";
  return 0;
}
