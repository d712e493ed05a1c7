// Who a running program is, the one answer every helper gives:
// - a program inside one of our bundles (<X>.app/Contents/MacOS/<exe>) is
//   named by its bundle's Info.plist (CFBundleIdentifier, CFBundleName, read
//   as bundle.h reads them; else named after the folder) and its path is the
//   bundle's folder;
// - otherwise its identifier is the id of its desktop file: the one it was
//   launched from (GIO_LAUNCHED_DESKTOP_FILE in its environment), else an
//   installed one whose StartupWMClass is the class of its window (when the
//   caller has a window), else one whose command is its executable; the name
//   is the desktop file's (localized) name;
// - otherwise it has no identifier and is named after its executable.
// The path is the executable's when it is not a bundle's.
//
// The logic reads through IdentitySource, so it is tested on a double;
// identify_process() is the real one (/proc and the installed desktop files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::apps {

struct AppIdentity {
  std::int32_t pid = 0;
  std::optional<std::string> bundle;      // none when the program has no identifier
  std::string name;                       // "" when nothing names it; capped (capped_name)
  std::optional<std::string> path;        // the bundle's folder, else the executable; none when unknown
  std::optional<std::string> executable;  // none when it cannot be read (gone, or not ours to see)
  bool operator==(const AppIdentity&) const = default;
};

// What an identity is read from.
class IdentitySource {
 public:
  virtual ~IdentitySource() = default;
  // The process's executable (/proc/<pid>/exe); none when unreadable.
  virtual std::optional<std::filesystem::path> executable(std::int32_t pid) = 0;
  // The process's environment, NUL-separated (/proc/<pid>/environ); none when unreadable.
  virtual std::optional<std::string> environment(std::int32_t pid) = 0;
  // The process's command name (/proc/<pid>/comm, without its newline); none when unreadable.
  virtual std::optional<std::string> command_name(std::int32_t pid) = 0;
  // A bundle's Info.plist (read_info_plist); none when it is not a regular file of bounded size.
  virtual std::optional<std::string> file_text(const std::filesystem::path& file) = 0;
  // The id of an installed desktop file whose StartupWMClass is `window_class`.
  virtual std::optional<std::string> desktop_id_for_class(const std::string& window_class) = 0;
  // The id of an installed desktop file whose command's file name is `file_name`.
  virtual std::optional<std::string> desktop_id_for_executable(const std::string& file_name) = 0;
  // The (localized) name of the installed desktop file with that id.
  virtual std::optional<std::string> desktop_name(const std::string& id) = 0;
};

// How much of an identity identify() reads: all of it, or all but the name
// of a desktop file (the name is then the executable's). Looking a desktop
// file up by its id reads every installed desktop file, which costs a fresh
// process more than the rest of the identity together; callers that only
// match identifiers skip it.
enum class Detail { full, identifier };

// The most characters of a name: a name is copied into every row that names
// its application (each window of a list), and no real one comes near.
inline constexpr std::size_t kMaxNameCharacters = 256;

// `name` cut to its first kMaxNameCharacters characters, and to the bytes
// first_characters keeps for them (8 KiB).
std::string capped_name(std::string_view name);

// The identity of process `pid` (>= 1); `window_class` is the class of one of
// its windows, when the caller has one.
AppIdentity identify(std::int32_t pid, const std::optional<std::string>& window_class, IdentitySource& source,
                     Detail detail = Detail::full);

// The same, read from /proc and the installed desktop files (read once per process).
AppIdentity identify_process(std::int32_t pid, const std::optional<std::string>& window_class = std::nullopt,
                             Detail detail = Detail::full);

}  // namespace pelorin::apps
