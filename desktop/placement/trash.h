// The user's Trash as the desktop's file managers keep it: a files/ folder
// with the trashed items and an info/ folder with one entry per item.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace pelorin::desktop {

namespace fs = std::filesystem;

// The Trash folder ($XDG_DATA_HOME/Trash, or home/.local/share/Trash).
fs::path trash_folder();

// Moves `path` into `trash` (its files/ folder, with an info/ entry) as
// "{name}.app", "{name} {secs}.app" or "{name} {secs}-{i}.app" (i = 2..99),
// the first that is free. The Trash and those two folders are made (mode
// 0700) when missing. False when they cannot be made, every name is taken,
// or the rename fails.
bool move_to_trash_in(const fs::path& trash, const fs::path& path, const std::string& name, std::int64_t secs);
bool move_to_trash(const fs::path& path, const std::string& name);

}  // namespace pelorin::desktop
