/*
 * Carries closures onto the thread running GLib's default main context, each boxed on the heap and
 * freed by GLib once run or dropped.
 */
#include "desktop/framework/main_thread.h"

#include <glib.h>

namespace pelorin::framework {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes each closure run once.
  return G_SOURCE_REMOVE;
}

// GLib calls this also for a source dropped unrun; deleting the closure then breaks call_on_main's
// promise.
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool run_on_main(std::function<void()> task) {
  if (!task) return false;
  if (on_main_thread()) {
    task();
    return true;
  }
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), free_task);
  return true;
}

void defer_on_main(std::function<void()> task) {
  // Unlike run_on_main, this always queues, even on the main thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

}  // namespace pelorin::framework
