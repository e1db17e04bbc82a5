
#include <algorithm>
#include <cmath>

#include "platform/linux/backend.h"
#include "platform/linux/x11.h"

namespace vantle::shell {

using platform::Monitor;
using platform::Point;
using platform::Rect;
using platform::Size;

void GtkUiLoop::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

namespace {

Monitor describe(GdkMonitor* m, bool primary) {
  Monitor out;
  int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  // GDK reports application pixels; the seam speaks physical pixels.
  out.bounds = Rect{g.x * s, g.y * s, g.width * s, g.height * s};
  out.work_area = Rect{w.x * s, w.y * s, w.width * s, w.height * s};
  out.scale = s;
  out.primary = primary;
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  return out;
}

std::vector<Monitor> list_monitors() {
  GdkDisplay* d = gdk_display_get_default();
  std::vector<Monitor> out;
  if (!d) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    out.push_back(describe(m, m == primary || (!primary && i == 0)));
  }
  return out;
}

// A key grab (our own shortcuts, a window manager's, a capture tool's) moves
// the keyboard to the grabbing client only for as long as the key is held:
// the focus itself stays where it was. X still tells the focused window it
// lost the focus and got it back, and GTK passes that on to the page as a
// real blur. So grab and ungrab notices are dropped for the bar, and a focus
// change that happens during a grab (the bar taking the focus while its own
// shortcut is still held) counts at once, as an ordinary one.
bool grab_mode(int mode) {
  return mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab ||
         mode == XINotifyPassiveUngrab;
}

GdkFilterReturn focus_filter(GdkXEvent* xev_p, GdkEvent*, gpointer bar_p) {
  auto* xev = static_cast<XEvent*>(xev_p);
  int* mode = nullptr;
  Window target = None;
  if (xev->type == FocusIn || xev->type == FocusOut) {
    mode = &xev->xfocus.mode;
    target = xev->xfocus.window;
  } else if (xev->type == GenericEvent && xev->xcookie.data &&
             (xev->xcookie.evtype == XI_FocusIn || xev->xcookie.evtype == XI_FocusOut)) {
    auto* f = static_cast<XIFocusInEvent*>(xev->xcookie.data);
    mode = &f->mode;
    target = f->event;
  }
  if (!mode) return GDK_FILTER_CONTINUE;
  // Under a window manager GDK keeps the focus on a small child of the
  // window; GDK knows it as the window itself.
  auto* bar = static_cast<GdkWindow*>(bar_p);
  if (target != GDK_WINDOW_XID(bar) &&
      gdk_x11_window_lookup_for_display(gdk_window_get_display(bar), target) != bar)
    return GDK_FILTER_CONTINUE;
  if (grab_mode(*mode)) return GDK_FILTER_REMOVE;
  if (*mode == NotifyWhileGrabbed) *mode = NotifyNormal;
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void GtkBarWindow::watch_desktop() {
  g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window_)), "composited-changed",
                   G_CALLBACK(&GtkBarWindow::on_composited_changed), this);
  // Screen lockers announce themselves on the session bus (the freedesktop
  // name and the desktops' own, all with the same signal).
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
    g_dbus_connection_signal_subscribe(bus, nullptr, nullptr, "ActiveChanged", nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &GtkBarWindow::on_screen_saver,
                                       this, nullptr);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  gdk_window_add_filter(nullptr, focus_filter, gw);
  // Every window that is mapped, moved, restacked or closed may cover the bar.
  GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(gw));
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root, &GtkBarWindow::stacking_filter, this);
}

void GtkBarWindow::on_seen(std::function<void(bool)> cb) {
  ui_.run_on_ui([this, cb = std::move(cb)]() mutable {
    seen_cb_ = std::move(cb);
    if (!seen_ && seen_cb_) seen_cb_(false);
  });
}

void GtkBarWindow::on_screen_saver(GDBusConnection*, const char*, const char*, const char* iface,
                                   const char*, GVariant* params, gpointer self_p) {
  if (!iface || !g_str_has_suffix(iface, "ScreenSaver") ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE("(b)")))
    return;
  auto* self = static_cast<GtkBarWindow*>(self_p);
  gboolean active = FALSE;
  g_variant_get(params, "(b)", &active);
  self->locked_ = active;
  self->update_seen();
}

GdkFilterReturn GtkBarWindow::stacking_filter(GdkXEvent* xev_p, GdkEvent*, gpointer self_p) {
  auto* xev = static_cast<XEvent*>(xev_p);
  switch (xev->type) {
    case ConfigureNotify:
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
    case CirculateNotify:
    case ReparentNotify:
      static_cast<GtkBarWindow*>(self_p)->check_covered_later();
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

namespace {

// Whether an opaque window above the bar's top-level holds its whole box.
// Windows with an alpha channel may let it show through and never count.
bool covered_whole(Display* dpy, Window ours) {
  Window root = DefaultRootWindow(dpy), top = ours, parent = None, unused = None;
  Window* kids = nullptr;
  unsigned n = 0;
  // A window manager may have put the bar into a frame: the root's child counts.
  for (;;) {
    if (!XQueryTree(dpy, top, &unused, &parent, &kids, &n)) return false;
    if (kids) XFree(kids);
    if (parent == root || parent == None) break;
    top = parent;
  }
  XWindowAttributes mine;
  if (!XGetWindowAttributes(dpy, top, &mine) || mine.map_state != IsViewable) return false;
  if (!XQueryTree(dpy, root, &unused, &parent, &kids, &n)) return false;
  bool above = false, covered = false;
  for (unsigned i = 0; i < n && !covered; ++i) {  // bottom to top
    if (kids[i] == top) {
      above = true;
      continue;
    }
    XWindowAttributes a;
    if (!above || !XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable ||
        a.c_class == InputOnly || a.depth == 32)
      continue;
    covered = a.x <= mine.x && a.y <= mine.y &&
              a.x + a.width + 2 * a.border_width >= mine.x + mine.width + 2 * mine.border_width &&
              a.y + a.height + 2 * a.border_width >= mine.y + mine.height + 2 * mine.border_width;
  }
  if (kids) XFree(kids);
  return covered;
}

}  // namespace

void GtkBarWindow::check_covered_later() {
  if (check_pending_) return;
  check_pending_ = true;
  // One look after a burst of stacking changes (a window being dragged).
  g_timeout_add(
      100,
      [](gpointer self_p) -> gboolean {
        auto* self = static_cast<GtkBarWindow*>(self_p);
        self->check_pending_ = false;
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(self->window_));
        if (!gw || !GDK_IS_X11_WINDOW(gw)) return G_SOURCE_REMOVE;
        GdkDisplay* gd = gdk_window_get_display(gw);
        gdk_x11_display_error_trap_push(gd);
        self->covered_ = covered_whole(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw));
        gdk_x11_display_error_trap_pop_ignored(gd);
        self->update_seen();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkBarWindow::update_seen() {
  bool seen = !locked_ && !covered_;
  if (seen == seen_) return;
  seen_ = seen;
  if (seen_cb_) seen_cb_(seen);
}

void GtkBarWindow::on_composited_changed(GdkScreen*, gpointer self) {
  static_cast<GtkBarWindow*>(self)->apply_shape_ui();
}

void GtkBarWindow::set_drawn_parts(std::vector<Rect> parts) {
  ui_.run_on_ui([this, parts = std::move(parts)]() mutable {
    parts_ = std::move(parts);
    apply_shape_ui();
  });
}

void GtkBarWindow::apply_shape_ui() {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  const Window xid = GDK_WINDOW_XID(gw);
  GdkDisplay* gd = gdk_window_get_display(gw);
  // Straight on the X window: a shape set through GDK also clips GDK's own
  // drawing of the window, and the page is then never painted at all.
  gdk_x11_display_error_trap_push(gd);
  // A compositor blends the transparent window over the desktop. Without one
  // every transparent pixel is drawn black: the window is cut to what shows.
  if (!parts_ || gdk_screen_is_composited(gdk_window_get_screen(gw))) {
    XShapeCombineMask(dpy, xid, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    for (const Rect& r : *parts_) {
      if (r.w <= 0 || r.h <= 0) continue;
      rects.push_back(XRectangle{short(std::clamp(r.x, -32768, 32767)),
                                 short(std::clamp(r.y, -32768, 32767)),
                                 static_cast<unsigned short>(std::min(r.w, 65535)),
                                 static_cast<unsigned short>(std::min(r.h, 65535))});
    }
    XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, rects.data(), int(rects.size()),
                            ShapeSet, Unsorted);
  }
  gdk_x11_display_error_trap_pop_ignored(gd);
}

int GtkBarWindow::scale_ui() {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

Point GtkBarWindow::outer_position() {
  std::lock_guard lk(mu_);
  return pos_;
}

Size GtkBarWindow::outer_size() {
  return ui_.call<Size>(
      [this] {
        int w = 0, h = 0, s = scale_ui();
        gtk_window_get_size(window_, &w, &h);
        return Size{w * s, h * s};
      },
      Size{});
}

void GtkBarWindow::set_position(Point p) {
  // Waits for the move so a read-back right after sees the new place.
  ui_.call<bool>(
      [this, p] {
        int s = scale_ui();
        gtk_window_move(window_, p.x / s, p.y / s);
        std::lock_guard lk(mu_);
        pos_ = p;
        return true;
      },
      false);
}

void GtkBarWindow::set_size(Size sz) {
  ui_.post([this, sz] {
    int s = scale_ui();
    gtk_window_resize(window_, std::max(1, sz.w / s), std::max(1, sz.h / s));
  });
}

double GtkBarWindow::scale_factor() {
  return ui_.call<double>([this] { return double(scale_ui()); }, 1.0);
}

std::vector<Monitor> GtkBarWindow::monitors() {
  return ui_.call<std::vector<Monitor>>([] { return list_monitors(); }, {});
}

std::optional<Monitor> GtkBarWindow::current_monitor() {
  return ui_.call<std::optional<Monitor>>(
      [this]() -> std::optional<Monitor> {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return std::nullopt;
        GdkMonitor* m = nullptr;
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_))) {
          m = gdk_display_get_monitor_at_window(d, gw);
        } else {
          std::lock_guard lk(mu_);
          m = gdk_display_get_monitor_at_point(d, pos_.x, pos_.y);
        }
        if (!m) return std::nullopt;
        return describe(m, m == gdk_display_get_primary_monitor(d));
      },
      std::nullopt);
}

std::optional<Monitor> GtkBarWindow::primary_monitor() {
  return ui_.call<std::optional<Monitor>>(
      []() -> std::optional<Monitor> {
        for (auto& m : list_monitors())
          if (m.primary) return m;
        return std::nullopt;
      },
      std::nullopt);
}

void GtkBarWindow::show() {
  ui_.call<bool>(
      [this] {
        gtk_widget_show_all(GTK_WIDGET(window_));
        // Keep-above and the position must survive the map (window managers reset them).
        gtk_window_set_keep_above(window_, TRUE);
        std::lock_guard lk(mu_);
        int s = scale_ui();
        gtk_window_move(window_, pos_.x / s, pos_.y / s);
        return true;
      },
      false);
}

void GtkBarWindow::focus() {
  ui_.post([this] {
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_)))
      gdk_window_focus(gw, GDK_CURRENT_TIME);
  });
}

void GtkBarWindow::set_input_region(std::optional<Rect> r) {
  ui_.call<bool>(
      [this, r] {
        int s = scale_ui();
        cairo_region_t* region;
        if (r && r->w > 0 && r->h > 0) {
          // Physical to application pixels, rounding outwards so the edge pixels stay live.
          int x0 = int(std::floor(double(r->x) / s)), y0 = int(std::floor(double(r->y) / s));
          int x1 = int(std::ceil(double(r->x + r->w) / s)),
              y1 = int(std::ceil(double(r->y + r->h) / s));
          cairo_rectangle_int_t rect{x0, y0, x1 - x0, y1 - y0};
          region = cairo_region_create_rectangle(&rect);
        } else {
          region = cairo_region_create();  // empty: every click goes through
        }
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), region);
        cairo_region_destroy(region);
        return true;
      },
      false);
}

unsigned long GtkBarWindow::xid() {
  return ui_.call<unsigned long>(
      [this]() -> unsigned long {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
        return gw && GDK_IS_X11_WINDOW(gw) ? GDK_WINDOW_XID(gw) : 0;
      },
      0);
}

}  // namespace vantle::shell
