/*
 * Starts pthreads that name themselves before running a std::function, and sets the calling
 * thread's name and niceness. start puts the name and body in a heap Start record and passes it
 * through pthread_create's argument. trampoline takes ownership of that record, names the new
 * thread and runs the body. Both public starters go through start and differ only in the detach
 * state.
 */
#include "common/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/utf8.h"

namespace pelorin::thread {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* trampoline(void* arg) {
  // Owning the record here frees it once the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // An empty name leaves the name the thread inherited.
  if (!start->name.empty()) set_current_name(start->name);
  start->body();
  return nullptr;
}

std::expected<pthread_t, std::error_code> start(std::string name, std::size_t stack_size,
                                                std::function<void()> body, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size > 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(std::error_code(rc, std::system_category()));
    }
  }
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The record must outlive this call; from a successful create on, the new thread owns it.
  auto* arg = new Start{std::move(name), std::move(body)};
  pthread_t tid{};
  int rc = pthread_create(&tid, &attr, trampoline, arg);
  // The attributes are needed only by pthread_create itself, so they are destroyed on both paths.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread was not created, so trampoline never runs and the record is freed here.
    delete arg;
    return std::unexpected(std::error_code(rc, std::system_category()));
  }
  return tid;
}

}  // namespace

// Linux holds 16 bytes including the terminating NUL, hence 15.
std::string kernel_name(std::string_view name) { return std::string(utf8::prefix(name, 15)); }

void set_current_name(std::string_view name) {
  pthread_setname_np(pthread_self(), kernel_name(name).c_str());
}

void lower_current_priority(int steps) {
  // Linux keeps a niceness for each thread; PRIO_PROCESS with a thread id sets that one.
  const auto self = static_cast<id_t>(::gettid());
  // getpriority can return -1 as a real niceness, so errno, cleared beforehand, tells an error
  // apart.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, now + steps);
}

std::error_code start_detached(std::string name, std::size_t stack_size, std::function<void()> body) {
  auto r = start(std::move(name), stack_size, std::move(body), true);
  return r ? std::error_code{} : r.error();
}

std::expected<pthread_t, std::error_code> start_joinable(std::string name, std::size_t stack_size,
                                                          std::function<void()> body) {
  return start(std::move(name), stack_size, std::move(body), false);
}

}  // namespace pelorin::thread
