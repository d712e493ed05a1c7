// The output side of a pty's pump: a thread of its own that feeds the bytes
// the pump read to the screen model and forwards them to the subscribers,
// while the pump reads the next batch from the terminal (a read of a pty
// costs about as much as handling what it returned, so the two overlap).
//
// Threads: hand_over and finish are called by the pump thread only; the
// output thread takes the screen lock for each batch and, once output has
// paused, to settle the screen. Batches are handled in the order handed over.
// The output thread starts at the pump's priority, below the runtime thread's
// (see pump.cpp).
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker/json_text.h"
#include "broker/pty.h"

namespace pelorin::broker {

// Bytes read from a pty master: `size` of the buffer's bytes are used.
struct OutputBatch {
  std::vector<char> bytes;
  std::size_t size = 0;
};

class PumpOutput {
 public:
  // Starts the output thread, with buffers for batches of up to
  // `batch_bytes`; throws std::system_error when it cannot start.
  PumpOutput(std::shared_ptr<Pty> pty, std::size_t batch_bytes);
  // Stops the thread (after the batches handed over) unless finish did.
  ~PumpOutput();
  PumpOutput(const PumpOutput&) = delete;
  PumpOutput& operator=(const PumpOutput&) = delete;

  // Hands over `batch` (which gets back an emptied buffer of the same size);
  // waits while the batch handed over before is still waiting. Rethrows a
  // fault of the output thread.
  void hand_over(OutputBatch& batch);

  // Rethrows a fault of the output thread, which wakes the pump when it ends
  // by one.
  void rethrow_fault();

  // Handles every batch handed over, settles the screen and ends the thread.
  // Rethrows a fault of the output thread.
  void finish();

 private:
  void run();
  void handle(std::string_view bytes);
  void settle();
  void screen_failed();
  void send_piece(std::string_view piece);
  void stop();

  std::shared_ptr<Pty> pty_;
  pthread_t thread_{};
  bool joined_ = false;

  std::mutex mutex_;
  std::condition_variable cv_;
  OutputBatch waiting_;  // guarded by mutex_: handed over, not yet taken
  bool stopping_ = false;     // guarded by mutex_
  std::exception_ptr fault_;  // guarded by mutex_: the output thread ended by it

  // Output thread only.
  OutputBatch working_;
  bool unsettled_ = false;  // the screen was fed with Settle::later since it last settled
  std::chrono::steady_clock::time_point period_start_;  // see kSettlePeriod in pump_output.cpp
  std::size_t period_bytes_ = 0;
  JsonTextStream text_;
  std::string message_prefix_;
  std::shared_ptr<MessageBuffers> buffers_ = std::make_shared<MessageBuffers>();
};

}  // namespace pelorin::broker
