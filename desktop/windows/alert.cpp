/*
 * Builds and presents a non-modal, keep-above warning dialog on the main thread. The title is both
 * the primary text and the window title, and the message is the secondary text.
 */
#include "desktop/windows/alert.h"

#include <gtk/gtk.h>

#include "desktop/framework/main_thread.h"

namespace pelorin::desktop {

void show_alert(const std::string& title, const std::string& message) {
  // The strings are captured by value because the lambda runs later, on the main thread, after the
  // caller's references may be gone.
  framework::run_on_main([title, message] {
    // The texts go in as format arguments, never as format or markup.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_OK, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Any response, the OK button or closing the window, destroys the dialog, so nothing else has
    // to free it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

}  // namespace pelorin::desktop
