/*
 * Drives a modal GTK dialog from the authenticator's worker thread: `ask` and `tell` pass their
 * work to the GTK main loop through `on_main_thread`, and `ask` then blocks on `answered_` until
 * the OK handler stores the entry's text. `pending_answer_` and `have_answer_`, guarded by
 * `mutex_`, are the only state both threads touch. `ask` sets them before it queues the question,
 * and `take_answer` clears `pending_answer_` and sets `have_answer_` before it wakes the worker.
 * Any response other than OK goes straight to `on_cancel_`.
 */
#include "helpers/touchid/dialog_prompt.h"

#include <glib.h>

#include <cstring>

namespace pelorin::touchid {
namespace {

// Runs `fn` on the GTK main thread and returns at once.
void on_main_thread(std::function<void()> fn) {
  // The callback receives only a gpointer, so the function is moved to the heap; GLib owns it from
  // here and the destroy lambda deletes it after its single run.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source makes each queued function run exactly once.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

// Builds the widgets without showing them; the entry and OK stay insensitive until the first
// question arrives.
DialogPrompt::DialogPrompt(const std::string& reason, std::function<void()> on_cancel)
    : on_cancel_(std::move(on_cancel)) {
  dialog_ = gtk_dialog_new_with_buttons("Pelorin", nullptr, GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                        GTK_RESPONSE_OK, nullptr);
  // A height of -1 keeps the natural height; only the width is fixed.
  gtk_window_set_default_size(GTK_WINDOW(dialog_), 380, -1);
  gtk_window_set_keep_above(GTK_WINDOW(dialog_), TRUE);
  // Together with activates_default on the entry, Enter in the password field counts as OK.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 8);

  GtkWidget* title = gtk_label_new(("Pelorin is trying to " + reason + ".").c_str());
  gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  message_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(message_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(message_), 0);
  entry_ = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry_), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
  gtk_widget_set_sensitive(entry_, FALSE);
  gtk_box_pack_start(GTK_BOX(area), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), message_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), entry_, FALSE, FALSE, 0);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog_), GTK_RESPONSE_OK, FALSE);
  // `on_response` gets this object back through the gpointer, so the object must stay at this
  // address while the dialog can still respond.
  g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
}

void DialogPrompt::show() {
  gtk_widget_show_all(dialog_);
  gtk_window_present(GTK_WINDOW(dialog_));
}

void DialogPrompt::on_response(GtkDialog*, int response, gpointer data) {
  auto* self = static_cast<DialogPrompt*>(data);
  if (response == GTK_RESPONSE_OK) {
    self->take_answer();
    return;
  }
  // Cancel, Escape or the close button: the answer is "denied" now.
  self->on_cancel_();
}

// Runs on the main thread, queued by `ask`; a secret question hides the typed characters.
void DialogPrompt::show_question(const Question& question) {
  gtk_label_set_text(GTK_LABEL(message_), question.text.c_str());
  gtk_entry_set_visibility(GTK_ENTRY(entry_), !question.secret);
  gtk_widget_set_sensitive(entry_, TRUE);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog_), GTK_RESPONSE_OK, TRUE);
  gtk_widget_grab_focus(entry_);
  show();
}

// Runs on the main thread. It waits here while `ask` still holds `mutex_`, and can only go on once
// the worker releases the mutex in its wait.
void DialogPrompt::take_answer() {
  std::lock_guard lock(mutex_);
  if (!pending_answer_) return;  // OK without a question: nothing to answer
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  pending_answer_->assign(text, std::strlen(text));
  // The entry's buffer zeroes deleted text, so the typed secret leaves no copy here.
  gtk_editable_delete_text(GTK_EDITABLE(entry_), 0, -1);
  gtk_widget_set_sensitive(entry_, FALSE);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog_), GTK_RESPONSE_OK, FALSE);
  gtk_label_set_text(GTK_LABEL(message_), "Checking\u2026");
  // Clearing the pointer makes a second OK before the next question a no-op.
  pending_answer_ = nullptr;
  have_answer_ = true;
  answered_.notify_all();
}

// Called on the worker; the lock is held from setting the state until `wait` releases it, so an
// early OK cannot slip in between.
bool DialogPrompt::ask(const Question& question, std::string& answer) {
  std::unique_lock lock(mutex_);
  pending_answer_ = &answer;
  have_answer_ = false;
  // `question` is copied into the lambda, so the queued call does not refer to the caller's
  // object.
  on_main_thread([this, question] { show_question(question); });
  // Cancel never returns here: it ends the program from the main thread.
  answered_.wait(lock, [this] { return have_answer_; });
  return true;
}

// Does not wait: the message is copied and shown whenever the main loop runs it.
void DialogPrompt::tell(const std::string& message) {
  on_main_thread([this, message] {
    gtk_label_set_text(GTK_LABEL(message_), message.c_str());
    show();
  });
}

}  // namespace pelorin::touchid
