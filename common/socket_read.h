// Reading from a socket under one deadline for a whole exchange, so that a
// peer sending a byte now and then cannot stretch it: a time-out per read
// would start again with every byte.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace pelorin::socket_read {

using Deadline = std::chrono::steady_clock::time_point;

// Receives up to `size` bytes once some arrive before `deadline`: the count,
// 0 at the end of the stream, -1 on an error or once the deadline has passed
// (errno ETIMEDOUT). EINTR is retried.
ssize_t recv_by(int fd, char* buffer, std::size_t size, Deadline deadline);

// Reads up to and including the first "\n", all before `deadline` and at most
// `max_bytes`; bytes after the line feed in the last piece are dropped. When
// the stream ends or `max_bytes` are read without a line feed: the bytes read
// without `need_line_feed`, else none. None on an error and at the deadline.
std::optional<std::string> read_line_by(int fd, std::size_t max_bytes, Deadline deadline, bool need_line_feed);

}  // namespace pelorin::socket_read
