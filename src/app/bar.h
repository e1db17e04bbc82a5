#pragma once
// The bar window: placement on a monitor's top edge, hover tracking with
// click-through, dragging along the edge and centring.
#include <chrono>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace vantle::app {

struct AppState;
struct HitRect;

inline constexpr double kBarWidth = 700;
inline constexpr double kHalfBar = 350;
inline constexpr double kEdgeMargin = 32;
inline constexpr double kSnap = 16;
inline constexpr double kHoverTolerance = 2;
inline constexpr double kNearDistance = 160;
inline constexpr double kCompactHeight = 60;
// The pill's lower corners are rounded up to this radius (half its height when
// lower); the fillets joining its top edge to the screen edge are this wide.
inline constexpr double kPillCornerRadius = 30;
inline constexpr double kShoulder = 10;

// What the pill covers of the window (physical pixels, relative to it): the
// rectangle with its two lower corners rounded, row by row, and the two
// fillets beside its top edge.
std::vector<platform::Rect> pill_parts(const HitRect& r, double scale);
// Tells the window the pill's current parts (the desktop may draw only them).
void show_pill_parts(AppState& st);

// Puts the window on `mon` so the pill's centre sits at `fraction` of the
// work area; tells the page the offset when the window had to be clamped.
void place_bar_at(AppState& st, const platform::Monitor& mon, double fraction);
// The monitor under the cursor (when asked and found) or the primary one,
// at the saved fraction.
void place_bar(AppState& st, bool cursor_monitor);

// One hover tracker per process; `tick` does one poll and says how long to
// sleep before the next one.
class HoverTracker {
 public:
  enum class Hover { Undecided, Outside, Inside };
  using Clock = std::chrono::steady_clock;

  HoverTracker(AppState& st, Clock::time_point start) : st_(st), last_place_(start) {}
  std::chrono::milliseconds tick(Clock::time_point now);
  Hover hover() const { return hover_; }

 private:
  AppState& st_;
  Hover hover_ = Hover::Undecided;
  Clock::time_point last_place_;
};

[[noreturn]] void hover_loop(AppState& st);

// Follows the mouse until the left button is released, then saves the
// position. A second drag while one runs is refused (returns at once).
void drag_bar_loop(AppState& st, std::optional<double> press_x);

// Centres the pill, saves it, and places the bar again.
void center_vantle(AppState& st);

}  // namespace vantle::app
