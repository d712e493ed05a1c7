// What the placement tests share: small file helpers and a temporary world
// with a source bundle, an applications folder and a Trash.
#pragma once

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/placement/bundle_copy.h"
#include "desktop/placement/trash.h"
#include "testing/temp_dir.h"

namespace pelorin::desktop::placement_test {

using ::pelorin::test_support::TempDir;

inline std::string read(const fs::path& p) {
  // A missing file leaves the stream failed and the result empty.
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write(const fs::path& p, const std::string& text) {
  // Parents are created first so tests can write at any depth; an existing file is truncated.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

inline void write_script(const fs::path& p, const std::string& body) {
  write(p, "#!/bin/sh\n" + body);
  // owner_all makes the script executable for the test user.
  fs::permissions(p, fs::perms::owner_all);
}

inline std::string plist(const std::string& exe_entry) {
  // exe_entry goes before CFBundleName, so tests can vary or leave out the executable key.
  return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n" + exe_entry +
         "  <key>CFBundleName</key>\n  <string>Pelorin</string>\n</dict>\n</plist>\n";
}

// A bundle {dir}/Pelorin.app whose executable prints `label`.
inline fs::path make_bundle(const fs::path& dir, const std::string& label) {
  fs::path bundle = dir / "Pelorin.app";
  write(bundle / "Contents" / "Info.plist",
        plist("  <key>CFBundleExecutable</key>\n  <string>app.pelorin.desktop</string>\n"));
  // The label is the executable's content, so label_of tells copies apart.
  write(bundle / "Contents" / "MacOS" / "app.pelorin.desktop", label);
  return bundle;
}

inline std::string label_of(const fs::path& bundle) {
  return read(bundle / "Contents" / "MacOS" / "app.pelorin.desktop");
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error code swallows a missing folder, giving an empty list, and the sort makes comparisons
  // independent of directory order.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A temporary world: a source bundle, an applications folder, a Trash.
struct World {
  TempDir dir;
  // dir is declared first, so it is initialised before apps and trash use it.
  fs::path apps = dir.path() / "Applications";
  fs::path trash = dir.path() / "Trash";
  fs::path bundle;
  PlacementEnv env;
  CopyRenames renames = real_copy_renames();
  // Pid 4242 is the number the handover argument checks expect.
  CopyClock clock{4242, 77};

  World() {
    bundle = make_bundle(dir.path() / "Downloads", "new");
    fs::create_directories(apps);
    fs::create_directories(trash);
    env.home = dir.path();
    env.copy_bundle = copy_bundle;
    // Trashes into the world's own Trash with a fixed fourth argument, so results repeat between
    // runs.
    env.move_to_trash = [this](const fs::path& p, const std::string& name) {
      return move_to_trash_in(trash, p, name, 1700000000);
    };
    env.original_bundle_path = [](const fs::path&) { return std::nullopt; };
    env.strip_quarantine = strip_quarantine;
    // No path counts as a mounted image unless a test replaces this.
    env.mounted_images = [](const fs::path&) { return false; };
  }
  fs::path copy() const { return apps / "Pelorin.app"; }
  std::optional<std::string> install() { return install_copy(bundle, copy(), std::nullopt, env, renames, clock); }
  // Lists names under Trash/files, sorted.
  std::vector<std::string> trashed() { return names_in(trash / "files"); }
};

}  // namespace pelorin::desktop::placement_test
