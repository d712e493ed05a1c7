// Fixed locations of the system tools and folders the shell relies on, kept in
// one place so that tests can point them elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::desktop {

struct SystemPaths {
  std::filesystem::path zsh = "/bin/zsh";        // login shell that starts the server
  // Self-placement: where a copy of the app goes and where disk images are mounted.
  std::filesystem::path applications = "/Applications";
  std::filesystem::path volumes = "/Volumes";
  std::filesystem::path sh = "/bin/sh";                // runs the hand-over scripts
  std::filesystem::path cp = "/bin/cp";                // copies a bundle ("cp -a")
  std::filesystem::path findmnt = "/usr/bin/findmnt";  // lists mounted file systems
  std::filesystem::path umount = "/bin/umount";        // detaches a disk image
  // Per-user folders; empty: from the environment ($XDG_DATA_HOME/Trash, the
  // XDG user dirs for Downloads and Desktop, $XDG_RUNTIME_DIR).
  std::filesystem::path trash;
  std::filesystem::path downloads;
  std::filesystem::path desktop;
  std::filesystem::path runtime;
};

// The paths in effect for this process (the defaults above unless replaced).
const SystemPaths& system_paths();

// Replaces the paths for the rest of the process; meant for test programs,
// called before any other thread reads them.
void set_system_paths(SystemPaths paths);

// $HOME, or none when it is unset (an empty value counts as set).
//
// The state folder ~/.loomhall is found by three different rules on purpose,
// each matching what its readers expect, so they are kept apart and not merged:
//   - port file and server checks: $HOME, else $USERPROFILE, else the relative
//     ".loomhall" (server_state_dir in portfinder.h);
//   - a packaged server's state: $HOME, else the user database, else "."
//     (packaged_state_dir in server_supervisor.h);
//   - control socket and recorder folder: $HOME, else "/" (control_paths in control.h).
// The broker has a fourth of its own: LH_HOME, else $HOME/.loomhall, else
// /.loomhall (resolve_state_directory in broker/state_file.h).
std::optional<std::string> home_variable();

// The running executable's absolute path, or none.
std::optional<std::filesystem::path> own_executable_path();

}  // namespace pelorin::desktop
