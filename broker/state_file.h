// The state directory and broker.json, through which clients find the broker's
// port and access token.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace pelorin::broker {

// LH_HOME when set (even empty); else $HOME/.loomhall; else /.loomhall.
std::filesystem::path resolve_state_directory(std::optional<std::string> lh_home, std::optional<std::string> home);

// Creates the directory and missing parents with mode 0700; failures are ignored.
void create_state_directory(const std::filesystem::path& directory);

// The path of broker.json inside the state directory.
std::filesystem::path state_file_path(const std::filesystem::path& directory);

// 24 random bytes as 48 lower-case hex digits.
std::expected<std::string, std::error_code> make_access_token();

// The compact JSON text of broker.json, keys in their fixed order.
std::string state_file_content(pid_t pid, std::uint16_t port, const std::string& token, std::uint64_t started_at);

// Publishes broker.json atomically (temporary "broker.json.<pid>.tmp", synced, renamed).
std::error_code write_state_file(const std::filesystem::path& path, pid_t pid, std::uint16_t port,
                                 const std::string& token);

// Deletes broker.json only while its "pid" is still ours; never reports anything.
void remove_state_file_if_ours(const std::filesystem::path& path);

}  // namespace pelorin::broker
