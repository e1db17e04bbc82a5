// A GTK window that accepts drops of files and pictures, for the drag-out
// test: writes what it received to argv[1] ("<target>\n<bytes>") and prints
// "ready" once it is shown at (800, 300).
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <string>

// Set once in main before the GTK loop starts and read by on_received for each drop; a later drop
// replaces the earlier result.
static const char* g_out = nullptr;

static void on_received(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
                        guint time, gpointer) {
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(sel));
  gint len = 0;
  const guchar* data = gtk_selection_data_get_data_with_length(sel, &len);
  // Written under another name and renamed when complete, so a test waiting for the file never
  // reads half of it. The inner block closes the stream, and so flushes it, before the rename.
  std::string tmp = std::string(g_out) + ".part";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << target << "\n";
    if (data && len > 0) f.write(reinterpret_cast<const char*>(data), len);
  }
  std::rename(tmp.c_str(), g_out);
  g_free(target);
  // TRUE reports success; FALSE tells the source not to delete its data, as this is no move.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
}

static gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  // Into a pipe stdout is fully buffered, and without the flush the waiting test would not see the
  // line.
  std::fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_out = argv[1];
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 300, 300);
  gtk_window_move(GTK_WINDOW(w), 800, 300);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 1},
                              {const_cast<gchar*>("image/png"), 0, 2}};
  gtk_drag_dest_set(w, GTK_DEST_DEFAULT_ALL, targets, 2,
                    GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(w, "drag-data-received", G_CALLBACK(on_received), nullptr);
  g_signal_connect(w, "map-event", G_CALLBACK(on_map), nullptr);
  gtk_widget_show_all(w);
  gtk_main();
}
