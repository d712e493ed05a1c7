// A GTK window for the remote-control helper's end-to-end tests. It shows a
// block of solid colour, a plain entry, an entry labelled "Card number" and a
// password entry, plus `--nodes N` extra labels for walks of a large tree. It
// prints one JSON line when it is shown and one for every change of an entry:
//   {"ready":true}    {"entry":"plain","text":"..."}
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Flushes every line so that a test reading through a pipe sees each event at once instead of
// after a block of buffered output.
void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string json_string(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Prints the entry's whole text on every change, so typing "ab" prints "a" and then "ab". The name
// is the literal given when the handler was connected.
void on_changed(GtkEditable* editable, gpointer name) {
  print_line(std::string("{\"entry\":\"") + static_cast<const char*>(name) + "\",\"text\":" +
             json_string(gtk_entry_get_text(GTK_ENTRY(editable))) + "}");
}

// Fills the whole allocation with one fixed colour, giving the tests a solid block. Returning TRUE
// stops any further draw handlers.
gboolean draw_block(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 220 / 255.0, 30 / 255.0, 40 / 255.0);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return TRUE;
}

// Returning G_SOURCE_REMOVE makes the ready line print once.
gboolean announce(gpointer) {
  print_line("{\"ready\":true}");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const char* title = "Remote fixture";
  int nodes = 0;
  // Arguments are read in pairs. A trailing flag without a value is ignored, and an unknown flag
  // skips the word after it. A bad --nodes value becomes 0, so no extra labels are added.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
    if (std::strcmp(argv[i], "--nodes") == 0) nodes = std::atoi(argv[i + 1]);
  }
  g_set_prgname("pelorin-remote-fixture");
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 320);
  // Closing the window ends gtk_main, and main then returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* block = gtk_drawing_area_new();
  gtk_widget_set_size_request(block, 160, 80);
  g_signal_connect(block, "draw", G_CALLBACK(draw_block), nullptr);
  gtk_box_pack_start(GTK_BOX(box), block, FALSE, FALSE, 0);

  GtkWidget* plain = gtk_entry_new();
  gtk_widget_set_name(plain, "plain");
  // The name is a string literal, so the pointer stays valid for every signal the entry sends.
  g_signal_connect(plain, "changed", G_CALLBACK(on_changed), const_cast<char*>("plain"));
  gtk_box_pack_start(GTK_BOX(box), plain, FALSE, FALSE, 0);

  GtkWidget* card_label = gtk_label_new("Card number");
  GtkWidget* card = gtk_entry_new();
  // Links the label to the card entry, which GTK exposes as a labelled-by relation that
  // accessibility clients can read.
  gtk_label_set_mnemonic_widget(GTK_LABEL(card_label), card);
  g_signal_connect(card, "changed", G_CALLBACK(on_changed), const_cast<char*>("card"));
  gtk_box_pack_start(GTK_BOX(box), card_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), card, FALSE, FALSE, 0);

  // The hidden entry has no changed handler, so its preset text is never printed.
  GtkWidget* secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
  gtk_entry_set_text(GTK_ENTRY(secret), "s3cret");
  gtk_box_pack_start(GTK_BOX(box), secret, FALSE, FALSE, 0);

  // The labels go into a scroller that expands into the remaining height, so the accessibility
  // tree can grow large without changing the window's size.
  if (nodes > 0) {
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroller, 400, 120);
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int i = 0; i < nodes; ++i) {
      std::string text = "Item " + std::to_string(i);
      gtk_box_pack_start(GTK_BOX(list), gtk_label_new(text.c_str()), FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(scroller), list);
    gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  }

  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  // Starts with the plain entry focused.
  gtk_widget_grab_focus(plain);
  // Announced once the window has been drawn.
  g_timeout_add(300, announce, nullptr);
  gtk_main();
  return 0;
}
