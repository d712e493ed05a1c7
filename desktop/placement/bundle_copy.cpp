#include "desktop/placement/bundle_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "common/fd.h"
#include "common/text.h"
#include "common/utf8.h"
#include "desktop/placement/tool_run.h"
#include "desktop/system_paths.h"
#include "platform/apps/bundle.h"

namespace pelorin::desktop {

namespace {

std::string lossy(std::string_view bytes) { return utf8::decode_lossy(bytes); }

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular_following(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void retire(const PlacementEnv& env, const fs::path& path, const std::string& name) {
  if (!env.move_to_trash(path, name)) remove_tree(path);
}

}  // namespace

std::optional<std::string> copy_bundle(const fs::path& source, const fs::path& destination) {
  const fs::path& cp = system_paths().cp;
  std::error_code start_error;
  auto result = run_tool(cp, {cp.string(), "-a", "--", source.string(), destination.string()}, &start_error);
  if (!result) return start_error.message();
  if (!result->succeeded()) return std::string(text::trim(lossy(result->err)));
  strip_quarantine(destination);
  return std::nullopt;
}

bool strip_quarantine(const fs::path& path) {
  if (text::has_nul(path.native())) return false;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  ::lremovexattr(path.c_str(), kQuarantineAttribute);
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    ::lremovexattr(it->path().c_str(), kQuarantineAttribute);
  }
  if (::getxattr(path.c_str(), kQuarantineAttribute, nullptr, 0) >= 0) return false;
  return errno == ENODATA;
}

bool same_location(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea);
  fs::path cb = fs::canonical(b, eb);
  if (ea || eb) return false;
  return ca == cb;
}

std::string bundle_app_name(const fs::path& path) {
  fs::path stem = path.filename().stem();
  if (stem.empty()) return "Pelorin";
  return lossy(stem.string());
}

std::vector<fs::path> scan_dir_matches(const fs::path& folder, const std::string& file, const std::string& tag) {
  std::vector<fs::path> out;
  std::string prefix = "." + file + "." + tag + "-";
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (lossy(it->path().filename().string()).starts_with(prefix)) out.push_back(it->path());
  }
  return out;
}

fs::path copy_executable(const fs::path& copy) {
  return copy / "Contents" / "MacOS" / apps::read_bundle_info(copy).executable.value_or("pelorin");
}

CopyRenames real_copy_renames() {
  CopyRenames r;
  r.rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  };
  r.exchange = [](const fs::path& a, const fs::path& b) -> std::error_code {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return last_error();
    return {};
  };
  return r;
}

std::optional<std::string> install_copy(const fs::path& bundle, const fs::path& copy,
                                        const std::optional<fs::path>& source, const PlacementEnv& env,
                                        const CopyRenames& renames, const CopyClock& clock) {
  std::error_code ec;
  if (source && fs::is_directory(copy, ec) && same_location(*source, copy) && env.strip_quarantine(copy)) {
    return std::nullopt;
  }
  std::string name = bundle_app_name(copy);
  if (!copy.has_parent_path()) return "no folder to copy into";
  fs::path folder = copy.parent_path();
  if (!copy.has_filename()) return "no app name";
  std::string file = lossy(copy.filename().string());
  fs::path temp = folder / ("." + file + ".new-" + std::to_string(clock.pid));

  for (const auto& leftover : scan_dir_matches(folder, file, "new")) remove_tree(leftover);
  if (auto error = env.copy_bundle(bundle, temp)) {
    remove_tree(temp);
    return *error;
  }
  if (!is_regular_following(apps::info_plist_path(temp))) {
    remove_tree(temp);
    return "the copy is incomplete (no Contents/Info.plist)";
  }
  fs::path exe = copy_executable(temp);
  if (!is_regular_following(exe)) {
    remove_tree(temp);
    return "the copy is incomplete (no Contents/MacOS/" + exe.filename().string() + ")";
  }
  std::vector<fs::path> olds = scan_dir_matches(folder, file, "old");

  if (!exists_no_follow(copy)) {
    if (auto e = renames.rename(temp, copy)) {
      remove_tree(temp);
      return "couldn’t put the copy in place: " + e.message();
    }
  } else if (!renames.exchange(temp, copy)) {
    retire(env, temp, name);  // temp now holds the replaced copy
  } else {
    fs::path aside = folder / ("." + file + ".old-" + std::to_string(clock.pid) + "-" + std::to_string(clock.nanos));
    if (auto e = renames.rename(copy, aside)) {
      remove_tree(temp);
      return "couldn’t move the old copy aside: " + e.message();
    }
    if (auto e1 = renames.rename(temp, copy)) {
      if (auto e2 = renames.rename(aside, copy)) {
        return "couldn’t put the copy in place (" + e1.message() + ") nor the old one back (" + e2.message() +
               "): the old copy is at " + lossy(aside.string()) + ", the new one at " + lossy(temp.string());
      }
      remove_tree(temp);
      return "couldn’t put the copy in place: " + e1.message();
    }
    retire(env, aside, name);
  }
  for (const auto& old : olds) {
    if (exists_no_follow(old)) retire(env, old, name);
  }
  return std::nullopt;
}

}  // namespace pelorin::desktop
