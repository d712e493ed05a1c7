/*
 * Runs a program with its standard output and error on two pipes, reads both until the child
 * closes them, then waits for its exit status. run_tool opens and closes all four pipe ends. Pipe
 * only tracks the descriptors, and drain reads the two read ends together with poll, so neither
 * stream can stall the other.
 */
#include "desktop/placement/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pelorin::desktop {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    // O_CLOEXEC closes these descriptors on exec, so a started program keeps no stray copies of
    // them.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_all() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

// Reads both pipes until each has reached its end.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    // A timeout of -1 waits without limit. Any error but EINTR ends draining with what was read so
    // far.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file, or a read error other than EINTR, retires that pipe. poll skips a negative
        // descriptor from then on.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::optional<ToolResult> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::error_code* start_error) {
  Pipe out, err;
  if (!out.open() || !err.open()) {
    // errno comes from whichever pipe2 call failed; a pipe that did open is closed below.
    if (start_error) *start_error = std::error_code(errno, std::generic_category());
    out.close_all();
    err.close_all();
    return std::nullopt;
  }
  process::SpawnOptions options;
  options.program = program.string();
  options.argv = args;
  // An empty argument list still gives the program its own path as argv[0].
  if (options.argv.empty()) options.argv = {program.string()};
  options.stdout_fd = out.write;
  options.stderr_fd = err.write;
  auto child = process::spawn(options);
  ::close(out.write);
  ::close(err.write);
  // The parent's write ends had to close before draining, or the read ends would never reach end
  // of file and drain would block.
  out.write = err.write = -1;
  if (!child) {
    if (start_error) *start_error = child.error();
    out.close_all();
    err.close_all();
    return std::nullopt;
  }
  ToolResult result;
  // Draining before waiting keeps a child with much output from blocking on a full pipe.
  drain(out.read, err.read, result.out, result.err);
  out.close_all();
  err.close_all();
  auto status = process::wait_for(*child);
  // When waiting fails, the output already read is dropped.
  if (!status) {
    if (start_error) *start_error = status.error();
    return std::nullopt;
  }
  result.status = *status;
  return result;
}

}  // namespace pelorin::desktop
