// A GTK window shaped like a meeting for the speaker watcher's end-to-end
// tests and benchmark: a grid of participant tiles (a group named
// "Participant: <name>" holding the name and a marker label that reads
// "<name> is speaking" on the speaking tile only), a roster list and a
// sharing banner. Driven by lines on standard input:
//   speak <name>   moves the marker to that tile ("speak -" for nobody)
//   share on|off   shows or hides "<first name> is presenting"
// Options: --title T, --extra N (N more labels in a group, for large trees).
// Prints {"ready":true} once shown and {"done":"<line>"} after each command.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kNames[] = {"Alice Example", "Bob Stone", "Carol Jones", "Dan Wu"};

struct Tile {
  std::string name;
  GtkWidget* marker;
};

std::vector<Tile> tiles;
GtkWidget* banner = nullptr;

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void run_command(const std::string& line) {
  if (line.rfind("speak ", 0) == 0) {
    std::string who = line.substr(6);
    for (auto& t : tiles) {
      gtk_label_set_text(GTK_LABEL(t.marker), t.name == who ? (t.name + " is speaking").c_str() : "");
    }
  } else if (line == "share on") {
    gtk_label_set_text(GTK_LABEL(banner), (std::string(kNames[0]) + " is presenting").c_str());
  } else if (line == "share off") {
    gtk_label_set_text(GTK_LABEL(banner), "");
  }
  print_line("{\"done\":\"" + line + "\"}");
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string line(text, length);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  run_command(line);
  return G_SOURCE_CONTINUE;
}

gboolean announce(gpointer) {
  print_line("{\"ready\":true}");
  return G_SOURCE_REMOVE;
}

void set_accessible_name(GtkWidget* w, const std::string& name) {
  atk_object_set_name(gtk_widget_get_accessible(w), name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* title = "Team meeting";
  int extra = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--title")) title = argv[i + 1];
    if (!std::strcmp(argv[i], "--extra")) extra = std::atoi(argv[i + 1]);
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), column);
  banner = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(column), banner, FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  set_accessible_name(grid, "Participants");
  gtk_box_pack_start(GTK_BOX(column), grid, TRUE, TRUE, 0);
  int i = 0;
  for (const char* name : kNames) {
    GtkWidget* tile = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    set_accessible_name(tile, std::string("Participant: ") + name);
    gtk_box_pack_start(GTK_BOX(tile), gtk_label_new(name), FALSE, FALSE, 0);
    GtkWidget* marker = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(tile), marker, FALSE, FALSE, 0);
    gtk_grid_attach(GTK_GRID(grid), tile, i % 2, i / 2, 1, 1);
    tiles.push_back(Tile{name, marker});
    ++i;
  }

  GtkWidget* roster = gtk_list_box_new();
  set_accessible_name(roster, "People");
  for (const char* name : kNames) gtk_list_box_insert(GTK_LIST_BOX(roster), gtk_label_new((std::string("In call: ") + name).c_str()), -1);
  gtk_box_pack_start(GTK_BOX(column), roster, FALSE, FALSE, 0);

  if (extra > 0) {
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* more = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int k = 0; k < extra; ++k) gtk_box_pack_start(GTK_BOX(more), gtk_label_new(("Item " + std::to_string(k)).c_str()), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(scroller), more);
    gtk_box_pack_start(GTK_BOX(column), scroller, TRUE, TRUE, 0);
  }

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(200, announce, nullptr);
  gtk_main();
  return 0;
}
