// The owner prompt as a GTK dialog: the reason, the authentication's own
// question or message, a password field, Cancel and OK.
//
// Threads: construct, show and run it on the GTK main thread. `ask` and `tell`
// come from the authenticator's worker thread; they hand over to the main
// thread and `ask` waits there for OK or Cancel. Cancel (also Escape and the
// window's close button) calls `on_cancel` on the main thread at once, whatever
// the worker is doing.
#pragma once

#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "helpers/touchid/owner_check.h"

namespace pelorin::touchid {

class DialogPrompt : public Prompt {
 public:
  // The dialog appears with the first question or message.
  DialogPrompt(const std::string& reason, std::function<void()> on_cancel);

  bool ask(const Question& question, std::string& answer) override;
  void tell(const std::string& message) override;

 private:
  static void on_response(GtkDialog* dialog, int response, gpointer self);
  void show();
  void show_question(const Question& question);
  void take_answer();

  std::function<void()> on_cancel_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* message_ = nullptr;
  GtkWidget* entry_ = nullptr;

  std::mutex mutex_;
  std::condition_variable answered_;
  std::string* pending_answer_ = nullptr;  // set while the worker waits in `ask`
  bool have_answer_ = false;
};

}  // namespace pelorin::touchid
