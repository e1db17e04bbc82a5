/*
 * Places the bar window on a monitor and polls the mouse to drive hovering and dragging.
 * place_bar, run by the hover poll and by centring, and the drag loop both end in place_bar_at,
 * which turns a fraction of the work area into a window position. It stores the resulting
 * geometry, which the hover poll uses to map the cursor into the window, and the pill's offset,
 * which a drag needs to find the pill's centre. The shared values have a mutex each and are copied
 * out under it before the window is called.
 */
#include "app/bar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "app/app_state.h"
#include "app/hotkeys.h"
#include "app/state_file.h"

namespace vantle::app {
namespace {

// NaN becomes 0 and values beyond the range stop at its ends, because casting such a double to int
// is undefined behaviour.
int saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<int>(v);
}

// The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 0 to 1919, and
// 1920 belongs to its neighbour. The sums go through unsigned so that an overflow wraps instead of
// being undefined.
bool monitor_contains(const platform::Rect& r, platform::Point p) {
  // Right and bottom in 32-bit, as the monitor list gives them.
  std::int32_t right =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(r.x) + static_cast<std::uint32_t>(r.w));
  std::int32_t bottom =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(r.y) + static_cast<std::uint32_t>(r.h));
  return p.x >= r.x && p.x < right && p.y >= r.y && p.y < bottom;
}

double saved_fraction(AppState& st) {
  std::lock_guard lk(st.state.mu);
  return st.state.value.vantleX;
}

}  // namespace

void place_bar_at(AppState& st, const platform::Monitor& mon, double fraction) {
  auto* win = st.platform.window;
  if (!win) return;
  const double l = mon.work_area.x, t = mon.work_area.y, m = mon.work_area.w, s = mon.scale;
  // Capping the margin at half the width keeps the two limits for the centre in order on a very
  // narrow work area.
  const double o = std::min(kEdgeMargin * s, m / 2);
  if (!std::isfinite(fraction)) fraction = 0.5;
  // The pill's centre and the window are clamped separately. With a work area of 0 to 1920, scale
  // 1 and fraction 0.01, the centre moves from 19.2 to 32, the window's left edge from -318 to 0,
  // and the offset below becomes -318.
  const double c = std::clamp(l + fraction * m, l + o, std::max(l + o, l + m - o));
  const double left = std::clamp(c - kHalfBar * s, l, std::max(l + m - kBarWidth * s, l));
  const int X = saturate_i32(std::round(left));
  const int Y = saturate_i32(t);

  platform::Point pos = win->outer_position();
  WindowGeometry geom;
  {
    std::lock_guard lk(st.window_geometry.mu);
    geom = st.window_geometry.value;
  }
  // The stored geometry must match too, so a change of scale alone still refreshes it.
  bool placed = pos.x == X && pos.y == Y && geom.x == X && geom.y == Y && geom.scale == s;
  if (!placed) {
    win->set_position({X, Y});
    // The position is read back because the window system may put the window elsewhere; the offset
    // must be worked out from where it really is.
    platform::Point now = win->outer_position();
    double scale = win->scale_factor();
    geom = WindowGeometry{now.x, now.y, scale};
    std::lock_guard lk(st.window_geometry.mu);
    st.window_geometry.value = geom;
  }

  const double k = std::round((c - (geom.x + kHalfBar * geom.scale)) / geom.scale);
  std::lock_guard lk(st.bar_offset.mu);
  if (k == st.bar_offset.value) return;
  st.bar_offset.value = k;
  // JSON has no NaN or infinity, so such an offset is sent as null.
  st.emit("vantle-offset", std::isfinite(k) ? json(k) : json(nullptr));
}

std::vector<platform::Rect> pill_parts(const HitRect& r, double scale) {
  std::vector<platform::Rect> out;
  // Written as a negated test so that NaN sizes are refused as well.
  if (!(r.w > 0 && r.h > 0 && scale > 0)) return out;
  const double x0 = r.x * scale, x1 = (r.x + r.w) * scale, top = r.y * scale;
  const double h = r.h * scale;
  const double radius = std::min({kPillCornerRadius * scale, h / 2, (x1 - x0) / 2});
  // Edges are rounded rather than widths, so parts that share an edge meet without a gap. Parts
  // that round to nothing are dropped.
  auto add = [&out](double left, double right, double y0, double y1) {
    const int l = saturate_i32(std::round(left)), rt = saturate_i32(std::round(right));
    const int t = saturate_i32(std::round(y0)), b = saturate_i32(std::round(y1));
    if (rt > l && b > t) out.push_back(platform::Rect{l, t, rt - l, b - t});
  };
  // Square down to where the corners start, then one row per pixel, each
  // inset by the circle of the corner at the middle of the row.
  add(x0, x1, top, top + h - radius);
  // With height 40 and scale 1 the radius is 20 on a wide pill: the row at y 20 is inset by almost
  // 0, the one at y 39 by about 15.6.
  for (double y = std::floor(h - radius); y < h; y += 1) {
    const double dy = std::max(0.0, y + 0.5 - (h - radius));
    // Past the radius the square root below would get a negative number.
    if (dy >= radius) break;
    const double inset = radius - std::sqrt(radius * radius - dy * dy);
    add(x0 + inset, x1 - inset, top + std::max(y, h - radius), top + y + 1);
  }
  // The fillets: the surface outside a circle that touches the pill's side
  // and the screen edge.
  const double f = kShoulder * scale;
  // At scale 1 the first row reaches about 6.9 pixels out from the side, and the last rows round
  // to nothing.
  for (double y = 0; y < f; y += 1) {
    const double dy = f - (y + 0.5);
    const double reach = f - std::sqrt(f * f - dy * dy);
    add(x0 - reach, x0, top + y, top + y + 1);
    add(x1, x1 + reach, top + y, top + y + 1);
  }
  return out;
}

void show_pill_parts(AppState& st) {
  auto* win = st.platform.window;
  if (!win) return;
  HitRect r;
  {
    std::lock_guard lk(st.hit_rect.mu);
    r = st.hit_rect.value;
  }
  win->set_drawn_parts(pill_parts(r, win->scale_factor()));
}

void place_bar(AppState& st, bool cursor_monitor) {
  auto* win = st.platform.window;
  if (!win) return;
  std::optional<platform::Monitor> mon;
  if (cursor_monitor && st.platform.desktop) {
    platform::Point p = st.platform.desktop->cursor_position();
    for (const auto& m : win->monitors()) {
      if (monitor_contains(m.bounds, p)) {
        mon = m;
        break;
      }
    }
  }
  if (!mon) mon = win->primary_monitor();
  if (!mon) return;
  place_bar_at(st, *mon, saved_fraction(st));
}

std::chrono::milliseconds HoverTracker::tick(Clock::time_point now) {
  using namespace std::chrono_literals;
  HitRect r;
  {
    std::lock_guard lk(st_.hit_rect.mu);
    r = st_.hit_rect.value;
  }
  // Placing again lets the bar follow the cursor or a changed monitor layout. It waits while the
  // pill is tall, hovered or dragged, so the window doesn't move under the user's hand.
  if (now - last_place_ >= 2s && r.h < kCompactHeight && hover_ != Hover::Inside &&
      !st_.dragging.load()) {
    place_bar(st_, config_snapshot(st_).monitor == "cursor");
    last_place_ = now;
  }
  if (!st_.platform.desktop || !st_.platform.window) return 125ms;
  platform::Point cur = st_.platform.desktop->cursor_position();
  WindowGeometry g;
  {
    std::lock_guard lk(st_.window_geometry.mu);
    g = st_.window_geometry.value;
  }
  // Physical screen pixels become the window's logical units, the ones the hit rectangle uses.
  const double u = (static_cast<double>(cur.x) - g.x) / g.scale;
  const double v = (static_cast<double>(cur.y) - g.y) / g.scale;
  const double tol = kHoverTolerance;
  const bool inside =
      u >= r.x - tol && u <= r.x + r.w + tol && v >= r.y - tol && v <= r.y + r.h + tol;

  Hover next = inside ? Hover::Inside : Hover::Outside;
  // Undecided equals neither result, so the first poll that gets here sets the input region and
  // tells the page.
  if (next != hover_) {
    if (inside) {
      platform::Size sz = st_.platform.window->outer_size();
      st_.platform.window->set_input_region(platform::Rect{0, 0, sz.w, sz.h});
      remember_paste_target(st_);
    } else {
      st_.platform.window->set_input_region(std::nullopt);
    }
    st_.emit("vantle-hover", inside);
    hover_ = next;
  }
  if (inside) return 25ms;
  // Only sideways and downward distance count; a cursor above the pill's bottom edge adds nothing
  // vertically.
  const double dx = std::max({r.x - u, u - (r.x + r.w), 0.0});
  const double dy = std::max(v - (r.y + r.h), 0.0);
  const double dist = std::hypot(dx, dy);
  return dist < kNearDistance ? 25ms : 125ms;
}

void hover_loop(AppState& st) {
  HoverTracker tracker(st, HoverTracker::Clock::now());
  for (;;) std::this_thread::sleep_for(tracker.tick(HoverTracker::Clock::now()));
}

void drag_bar_loop(AppState& st, std::optional<double> press_x) {
  // The flag also keeps the hover poll from placing the bar during the drag, so each return below
  // has to clear it.
  if (st.dragging.exchange(true)) return;
  auto* win = st.platform.window;
  auto* desktop = st.platform.desktop;
  std::optional<platform::Monitor> mon = win ? win->current_monitor() : std::nullopt;
  if (!mon || !desktop) {
    st.dragging.store(false);
    return;
  }
  const platform::Point cursor = desktop->cursor_position();
  const double x0 = win->outer_position().x;
  const double s = mon->scale, wl = mon->bounds.x, ww = mon->bounds.w;
  double offset;
  {
    std::lock_guard lk(st.bar_offset.mu);
    offset = st.bar_offset.value;
  }
  const double p = press_x ? *press_x * s + x0 : static_cast<double>(cursor.x);
  // Distance from the press to the pill's centre, kept for the whole drag so the pill doesn't
  // jump. With the window at 610, scale 1, offset 0 and a press at 400, p is 1010, the centre 960
  // and grab 50.
  const double grab = p - (x0 + kHalfBar * s + offset * s);
  double f = saved_fraction(st);

  const double lo = wl + kEdgeMargin * s, hi = std::max(lo, wl + ww - kEdgeMargin * s);
  const double centre = wl + ww / 2, snap = kSnap * s;
  bool down = true;
  while (down) {
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    // The button is read before the cursor, so the pass that sees the release still applies the
    // final position.
    down = desktop->is_mouse_button_down();
    const platform::Point now = desktop->cursor_position();
    double c = std::clamp(now.x - grab, lo, hi);
    if (std::abs(c - centre) < snap) c = centre;
    const double nf = (c - wl) / ww;
    if (std::abs(nf - f) > 1e-6) {
      place_bar_at(st, *mon, nf);
      f = nf;
    }
  }
  {
    std::lock_guard lk(st.state.mu);
    st.state.value.vantleX = f;
  }
  save_state(st);
  // Cleared only after the new fraction is stored; otherwise a hover poll could put the bar back
  // at the old one.
  st.dragging.store(false);
}

void center_vantle(AppState& st) {
  {
    std::lock_guard lk(st.state.mu);
    st.state.value.vantleX = 0.5;
  }
  save_state(st);
  // place_bar reads the saved fraction, so it has to come after the store above.
  place_bar(st, config_snapshot(st).monitor == "cursor");
}

}  // namespace vantle::app
