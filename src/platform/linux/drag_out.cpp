/*
 * Offers a file, and optionally its picture bytes, to other programs as a GTK drag from the bar
 * window. The work runs on the UI thread, where drag_ui builds the target list, starts the drag
 * and spins a nested main loop until it is over. The signal handlers share a DragRun on that
 * call's stack: on_data_get reads the request through it, while on_failed and on_end record the
 * outcome that drag_ui turns into its result.
 */
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstring>

#include "platform/linux/backend.h"
#include "platform/linux/engines.h"

namespace vantle::shell {
namespace {

// These numbers go into the target list and come back as `info` in on_data_get, so a new target
// needs a case there too.
enum Info : guint { kUriList = 1, kPng = 2, kBmp = 3 };

struct DragRun {
  const platform::DragRequest* req = nullptr;
  std::string uri;
  GMainLoop* loop = nullptr;
  bool failed = false;
  bool ended = false;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint info, guint,
                 gpointer p) {
  auto* run = static_cast<DragRun*>(p);
  switch (info) {
    case kUriList: {
      // The uri-list format ends every line with CRLF, even a single one. The 8 in the call is
      // bits per unit, which makes the length a byte count.
      std::string list = run->uri + "\r\n";
      gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                             reinterpret_cast<const guchar*>(list.data()), gint(list.size()));
      break;
    }
    case kPng:
      gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                             reinterpret_cast<const guchar*>(run->req->png.data()),
                             gint(run->req->png.size()));
      break;
    case kBmp:
      gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                             reinterpret_cast<const guchar*>(run->req->bmp.data()),
                             gint(run->req->bmp.size()));
      break;
    default:
      break;
  }
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer p) {
  static_cast<DragRun*>(p)->failed = true;
  return FALSE;  // no animation back
}

void on_end(GtkWidget*, GdkDragContext*, gpointer p) {
  auto* run = static_cast<DragRun*>(p);
  run->ended = true;
  // Null when the drag ends before the nested loop exists; `ended` then keeps drag_ui from
  // starting one.
  if (run->loop) g_main_loop_quit(run->loop);
}

}  // namespace

Result<bool> GtkDragOut::drag(const platform::DragRequest& req) {
  if (ui_.on_ui_thread()) return drag_ui(req);
  // A drag lasts as long as the user holds it.
  return ui_.call<Result<bool>>([this, &req] { return drag_ui(req); },
                                fail("the window did not answer"), std::chrono::hours(1));
}

Result<bool> GtkDragOut::drag_ui(const platform::DragRequest& req) {
  if (running_) return false;  // one drag at a time
  GtkWidget* widget = GTK_WIDGET(window_.gtk());
  if (!widget || !gtk_widget_get_realized(widget)) return fail("the bar window is not shown");
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(req.path.c_str(), nullptr, &err);
  if (!uri) {
    std::string t = err ? err->message : "invalid path";
    if (err) g_error_free(err);
    return fail(t);
  }
  DragRun run;
  run.req = &req;
  run.uri = uri;
  g_free(uri);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
  // Picture targets are offered only when there are bytes, so a receiver cannot choose an empty
  // picture.
  if (!req.png.empty())
    gtk_target_list_add(targets, gdk_atom_intern_static_string("image/png"), 0, kPng);
  if (!req.bmp.empty())
    gtk_target_list_add(targets, gdk_atom_intern_static_string("image/bmp"), 0, kBmp);

  gulong h1 = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_data_get), &run);
  gulong h2 = g_signal_connect(widget, "drag-failed", G_CALLBACK(on_failed), &run);
  gulong h3 = g_signal_connect(widget, "drag-end", G_CALLBACK(on_end), &run);

  // Set before the nested loop, which goes on dispatching UI work and could enter drag_ui again;
  // that second call then returns false.
  running_ = true;
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(
      widget, targets, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK), 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  Result<bool> result = false;
  if (!ctx) {
    result = fail("the drag could not start");
  } else {
    if (!req.preview.empty() && req.preview_w > 0 && req.preview_h > 0) {
      // Cairo's ARGB32 is premultiplied BGRA in memory on this byte order.
      cairo_surface_t* s =
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, req.preview_w, req.preview_h);
      cairo_surface_flush(s);
      unsigned char* dst = cairo_image_surface_get_data(s);
      int stride = cairo_image_surface_get_stride(s);
      // Row by row, because cairo may pad its rows: source rows are preview_w * 4 bytes apart,
      // surface rows `stride` bytes.
      for (int y = 0; y < req.preview_h; ++y)
        std::memcpy(dst + y * stride, req.preview.data() + std::size_t(y) * req.preview_w * 4,
                    std::size_t(req.preview_w) * 4);
      cairo_surface_mark_dirty(s);
      // Centres the picture on the pointer: a 200 by 100 preview is shifted by -100 and -50.
      cairo_surface_set_device_offset(s, -req.preview_w / 2, -req.preview_h / 2);
      gtk_drag_set_icon_surface(ctx, s);
      cairo_surface_destroy(s);
    }
    // If drag-end has already fired, nothing would be left to quit the loop and this call would
    // hang.
    if (!run.ended) {
      run.loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(run.loop);
      g_main_loop_unref(run.loop);
      run.loop = nullptr;
    }
    result = !run.failed;
  }
  running_ = false;
  // The handlers hold a pointer to `run`, which dies with this call, so they must be gone before
  // it returns.
  g_signal_handler_disconnect(widget, h1);
  g_signal_handler_disconnect(widget, h2);
  g_signal_handler_disconnect(widget, h3);
  return result;
}

}  // namespace vantle::shell
