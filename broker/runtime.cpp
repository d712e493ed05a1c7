#include "broker/runtime.h"

namespace pelorin::broker {
namespace {

std::string& own_executable_cell() {
  static std::string* path = new std::string;
  return *path;
}

}  // namespace

// These live until the process ends by _exit, so they are never destroyed.
boost::asio::io_context& runtime() {
  static auto* io = new boost::asio::io_context(1);
  return *io;
}

boost::asio::thread_pool& blocking_pool() {
  static auto* pool = new boost::asio::thread_pool(4);
  return *pool;
}

void set_own_executable(std::string path) { own_executable_cell() = std::move(path); }

const std::string& own_executable() { return own_executable_cell(); }

}  // namespace pelorin::broker
