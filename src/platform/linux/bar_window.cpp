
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

}  // namespace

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
