// The focus watcher's standard input, read on its own thread and handed to
// the main queue chunk by chunk, with back-pressure: while a few chunks wait
// on the queue nothing more is read, so input that comes faster than the
// queue handles it waits in the pipe (and its writer with it) instead of
// piling up in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "helpers/common/serial_queue.h"

namespace pelorin::focuswatch {

inline constexpr std::size_t kInputChunkBytes = 65536;
// Reading waits while this many chunks wait on the queue.
inline constexpr int kMaxQueuedInputChunks = 4;

// Reads `fd` until its end or a read error and returns then, with every chunk
// read posted to `queue`, where `handle` gets the chunks in order.
void read_input(int fd, helpers::TaskQueue& queue, std::function<void(std::string_view)> handle);

}  // namespace pelorin::focuswatch
