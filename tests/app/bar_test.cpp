/*
 * Checks where the bar's window goes, when the cursor counts as over the pill, how a drag moves
 * and saves it, and which shape is drawn. The window is 700 logical pixels wide, with the compact
 * pill 64 wide at 318, so the pill's centre is at 350. Placing keeps the window on the monitor and
 * reports what it could not cover as an offset, by which the page shifts the pill. Hovering and
 * dragging work from the geometry that placing stored, so most of these tests call place_bar
 * first.
 */
#include "app/bar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/state_file.h"
#include "app_fixture.h"

using namespace vantle;
using namespace vantle::app;
using namespace std::chrono_literals;
using test::make_monitor;

namespace {

// window_x and monitor_x are physical pixels while offset_event is logical, which is why the
// offset is 318 at scale 1 and at scale 2 alike.
struct Placement {
  double fraction;
  double scale;
  int work_width;
  int monitor_x;
  int window_x;
  std::optional<double> offset_event;  // none: the offset stays 0 and nothing is sent
};

class PlaceBarAt : public ::testing::TestWithParam<Placement> {};

TEST_P(PlaceBarAt, PutsTheWindowAndTellsTheOffset) {
  const auto& p = GetParam();
  test::AppFixture f;
  f.fp.window.set_scale(p.scale);
  auto mon = make_monitor(p.monitor_x, p.work_width, 1080, p.scale);
  place_bar_at(f.st, mon, p.fraction);
  EXPECT_EQ(f.fp.window.outer_position().x, p.window_x);
  EXPECT_EQ(f.fp.window.outer_position().y, 0);
  auto events = f.fp.webview.events_named("vantle-offset");
  if (p.offset_event) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.get<double>(), *p.offset_event);
  } else {
    EXPECT_TRUE(events.empty());
  }
  // Same monitor and fraction again: no move, no event.
  int moves = f.fp.window.moves();
  // Placing is repeated by the hover ticks, so an unchanged result must not move the window or
  // send an event again.
  place_bar_at(f.st, mon, p.fraction);
  EXPECT_EQ(f.fp.window.moves(), moves);
  EXPECT_EQ(f.fp.webview.events_named("vantle-offset").size(), events.size());
}

// The pill's centre is kept 32 px from the monitor's edges. Fraction 0 gives centre 32 and a
// wanted window x of 32 - 350 = -318; the window stops at 0 and -318 becomes the offset. Fraction
// 1 gives 1888 - 350 = 1538, the window stops at 1920 - 700 = 1220 and 318 is left. A fraction
// that is not finite counts as 0.5. On the 600 px monitor the centre is 300, so the window stays
// at 0 with offset -50.
INSTANTIATE_TEST_SUITE_P(
    Fractions, PlaceBarAt,
    ::testing::Values(Placement{0.0, 1, 1920, 0, 0, -318},
                      Placement{0.5, 1, 1920, 0, 610, std::nullopt},
                      Placement{0.75, 1, 1920, 0, 1090, std::nullopt},
                      Placement{1.0, 1, 1920, 0, 1220, 318},
                      Placement{NAN, 1, 1920, 0, 610, std::nullopt},
                      Placement{INFINITY, 1, 1920, 0, 610, std::nullopt},
                      Placement{0.5, 1, 1920, 1920, 2530, std::nullopt},  // second monitor
                      Placement{0.0, 2, 3840, 0, 0, -318},                // scale 2
                      Placement{1.0, 2, 3840, 0, 2440, 318},
                      Placement{0.5, 1, 600, 0, 0, -50}));  // narrower than the bar

TEST(PlaceBar, CursorMonitorOrPrimary) {
  test::AppFixture f;
  f.fp.window.set_monitors(
      {make_monitor(0, 1920, 1080, 1, true), make_monitor(1920, 1920, 1080, 1, false)});
  // x 2500 lies on the second monitor, which begins at 1920. The flag true follows the cursor, and
  // false takes the primary monitor wherever the cursor is.
  f.fp.desktop.set_cursor({2500, 500});
  place_bar(f.st, true);
  EXPECT_EQ(f.fp.window.outer_position().x, 1920 + 610);
  place_bar(f.st, false);
  EXPECT_EQ(f.fp.window.outer_position().x, 610);
  f.fp.desktop.set_cursor({-50, 500});  // on no monitor: the primary
  place_bar(f.st, true);
  EXPECT_EQ(f.fp.window.outer_position().x, 610);
}

TEST(PlaceBar, RefusedMoveKeepsTheGeometryItReadsBack) {
  test::AppFixture f;
  f.fp.window.refuse_moves(true);
  f.set_fraction(0.0);
  place_bar(f.st, false);
  // The window stayed at 0: the offset is computed from where it really is.
  EXPECT_EQ(f.offset(), -318);
  std::lock_guard lk(f.st.window_geometry.mu);
  EXPECT_EQ(f.st.window_geometry.value.x, 0);
}

// Scale 2 on a 3840 px monitor: the window sits at 1220, the pill's left
// edge at logical 318 is physical 1856, so one physical pixel is half a
// logical one.
struct HoverCase {
  int x, y;
  bool inside;
};

class HoverEdges : public ::testing::TestWithParam<HoverCase> {};

TEST_P(HoverEdges, TwoPixelToleranceInclusive) {
  test::AppFixture f;
  f.fp.window.set_scale(2);
  f.fp.window.set_monitors({make_monitor(0, 3840, 2160, 2)});
  place_bar(f.st, false);
  ASSERT_EQ(f.fp.window.outer_position().x, 1220);
  auto t0 = HoverTracker::Clock::now();
  HoverTracker h(f.st, t0);
  f.fp.desktop.set_cursor({GetParam().x, GetParam().y});
  h.tick(t0);
  EXPECT_EQ(h.hover() == HoverTracker::Hover::Inside, GetParam().inside);
}

// The pill is 128 by 56 physical pixels here, so its right edge is 1856 + 128 = 1984 and its lower
// edge 56. Two logical pixels are four physical ones, which makes 1988, 60 and -4 the last
// positions that still count.
INSTANTIATE_TEST_SUITE_P(Edges, HoverEdges,
                         ::testing::Values(HoverCase{1853, 10, true},   // 1.5 left of the pill
                                           HoverCase{1852, 10, true},   // exactly 2 left
                                           HoverCase{1851, 10, false},  // 2.5 left
                                           HoverCase{1988, 10, true},   // exactly 2 right
                                           HoverCase{1989, 10, false},  // 2.5 right
                                           HoverCase{1900, 60, true},   // exactly 2 below
                                           HoverCase{1900, 61, false},  // 2.5 below
                                           HoverCase{1900, -4, true},   // exactly 2 above
                                           HoverCase{1900, -5, false}));

TEST(Hover, EnterAndLeaveSwitchClickThroughAndTellThePage) {
  test::AppFixture f;
  place_bar(f.st, false);  // window at 610; pill 928..992
  f.fp.desktop.set_foreground(platform::WindowRef{77, 78, 79, 80});
  auto t0 = HoverTracker::Clock::now();
  HoverTracker h(f.st, t0);

  f.fp.desktop.set_cursor({100, 500});
  // A tick returns the time to wait before the next one: 125 ms while the cursor is far away, 25
  // ms when it is near or inside.
  EXPECT_EQ(h.tick(t0), 125ms);  // far away
  // A second tick with nothing changed must add neither an event nor an input region, as the
  // counts of three below confirm.
  EXPECT_EQ(h.tick(t0), 125ms);
  f.fp.desktop.set_cursor({960, 10});
  EXPECT_EQ(h.tick(t0), 25ms);
  f.fp.desktop.set_cursor({960, 100});  // 72 px below: near
  EXPECT_EQ(h.tick(t0), 25ms);

  auto hovers = f.fp.webview.events_named("vantle-hover");
  ASSERT_EQ(hovers.size(), 3u);  // the first tick always reports
  EXPECT_EQ(hovers[0].payload, false);
  EXPECT_EQ(hovers[1].payload, true);
  EXPECT_EQ(hovers[2].payload, false);
  // A region without a value lets clicks through the window. Once the cursor is inside, the region
  // is the full 700 px window and not just the 64 px pill.
  auto regions = f.fp.window.input_regions();
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_FALSE(regions[0].has_value());
  ASSERT_TRUE(regions[1].has_value());
  EXPECT_EQ(regions[1]->w, 700);
  EXPECT_FALSE(regions[2].has_value());
  std::lock_guard lk(f.st.paste_target.mu);
  ASSERT_TRUE(f.st.paste_target.value.has_value());
  EXPECT_EQ(f.st.paste_target.value->window, 77u);
}

TEST(Hover, NeverInsideBeforeTheFirstPlacement) {
  test::AppFixture f;
  HoverTracker h(f.st, HoverTracker::Clock::now());
  // This point would lie in the pill's 318..382 if a window at 0 were assumed, so the tracker must
  // know that nothing has been placed yet.
  f.fp.desktop.set_cursor({350, 10});
  h.tick(HoverTracker::Clock::now());
  EXPECT_EQ(h.hover(), HoverTracker::Hover::Outside);
}

TEST(Hover, ReplacesTheCompactBarEveryTwoSeconds) {
  test::AppFixture f;
  place_bar(f.st, false);
  f.fp.desktop.set_cursor({100, 500});
  auto t0 = HoverTracker::Clock::now();
  HoverTracker h(f.st, t0);
  // Only the stored fraction changes. The window keeps its place until a tick places the bar
  // again, and the ticks get made-up times, so the test never sleeps.
  f.set_fraction(0.0);
  h.tick(t0 + 1900ms);
  EXPECT_EQ(f.fp.window.outer_position().x, 610);
  {
    std::lock_guard lk(f.st.hit_rect.mu);
    // A rectangle higher than the compact 28 px stops the periodic placing, even though the two
    // seconds are over at the next tick.
    f.st.hit_rect.value.h = 60;  // expanded
  }
  h.tick(t0 + 2s);
  EXPECT_EQ(f.fp.window.outer_position().x, 610);
  {
    std::lock_guard lk(f.st.hit_rect.mu);
    f.st.hit_rect.value.h = 28;
  }
  f.st.dragging = true;
  h.tick(t0 + 2100ms);
  EXPECT_EQ(f.fp.window.outer_position().x, 610);
  f.st.dragging = false;
  h.tick(t0 + 2200ms);  // the timer kept running: first tick allowed moves it
  EXPECT_EQ(f.fp.window.outer_position().x, 0);
}

struct DragFixture : test::AppFixture {
  // Puts the window at 610, so a press at 350 inside it matches a cursor at 960, the pill's
  // centre.
  DragFixture() { place_bar(st, false); }
  // The button is down for `path.size() - 1` samples; the cursor follows `path`.
  void drag(std::optional<double> press_x, int start_x, std::vector<int> path) {
    fp.desktop.set_cursor({start_x, 10});
    std::vector<bool> buttons(path.size(), true);
    buttons.back() = false;
    // Sample n moves the cursor to path[n], and the last point is reached in the sample that
    // reports the button up. The index is capped so that further samples stay on the last point.
    fp.desktop.script_button(buttons, [this, path](int n) {
      fp.desktop.set_cursor(
          {path[std::min<std::size_t>(static_cast<std::size_t>(n), path.size() - 1)], 10});
    });
    drag_bar_loop(st, press_x);
  }
  double saved() { return load_state(st.paths.state_file).vantleX; }
};

TEST(Drag, FollowsTheMouseAndSavesOnRelease) {
  DragFixture f;
  // The pill is grabbed at its centre, so it ends centred on 1700. The window would need x 1350
  // but stops at 1220, and the remaining 130 goes out as the offset.
  f.drag(350.0, 960, {1400, 1500, 1700});
  EXPECT_DOUBLE_EQ(f.saved(), 1700.0 / 1920);
  EXPECT_EQ(f.fp.window.outer_position().x, 1220);
  auto offs = f.fp.webview.events_named("vantle-offset");
  ASSERT_FALSE(offs.empty());
  EXPECT_EQ(offs.back().payload.get<double>(), 130);
  EXPECT_FALSE(f.st.dragging.load());
}

TEST(Drag, SnapsToTheCentreAndStopsAtTheEdge) {
  DragFixture f;
  // 970 is only 10 px from the monitor's centre at 960, so exactly 0.5 is saved and not 970 /
  // 1920. The two drags after it end beyond the monitor and stop with the centre 32 px from the
  // edge.
  f.drag(350.0, 960, {1500, 970});
  EXPECT_EQ(f.saved(), 0.5);
  f.drag(350.0, 960, {-300});
  EXPECT_DOUBLE_EQ(f.saved(), 32.0 / 1920);
  f.drag(350.0, 960, {5000});
  EXPECT_DOUBLE_EQ(f.saved(), 1888.0 / 1920);
}

TEST(Drag, WithoutPressPointGrabsWhereTheCursorIs) {
  DragFixture f;
  // The 10 px between cursor and centre are kept through the drag: 1210 - 10 = 1200.
  f.drag(std::nullopt, 970, {1210});  // grabbed 10 px right of the centre
  EXPECT_DOUBLE_EQ(f.saved(), 1200.0 / 1920);
}

TEST(Drag, SecondDragWhileOneRunsIsRefused) {
  DragFixture f;
  f.st.dragging = true;
  f.set_fraction(0.3);
  f.drag(350.0, 960, {1500});
  // The refused drag never looks at the button and saves nothing, so the state file is not even
  // created.
  EXPECT_EQ(f.fp.desktop.button_samples(), 0);
  EXPECT_TRUE(f.st.dragging.load());  // the running drag still owns the flag
  EXPECT_FALSE(std::filesystem::exists(f.st.paths.state_file));
}

// Rectangles are half-open: the column x + w and the row y + h are outside, so touching parts do
// not overlap.
bool covers(const std::vector<platform::Rect>& parts, int x, int y) {
  for (const auto& r : parts)
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
  return false;
}

// bounds is wider than rect because of the fillets: at scale 1 the 64 px pill at 318 becomes 78 px
// at 311, 7 more on each side, and at scale 2 it is 16 more.
struct Outline {
  const char* name;
  HitRect rect;
  double scale;
  platform::Rect bounds;  // of every part together
  int radius;             // physical
};

class PillParts : public ::testing::TestWithParam<Outline> {};

// The pill's box with rounded lower corners and its two top fillets, in
// physical pixels: corners cut, sides and middle kept, nothing outside.
TEST_P(PillParts, CoverThePillAndItsFilletsOnly) {
  const auto& o = GetParam();
  auto parts = pill_parts(o.rect, o.scale);
  ASSERT_FALSE(parts.empty());
  // Starting from the opposite extremes makes the first part set all four limits. This needs at
  // least one part, hence the assertion above.
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (const auto& r : parts) {
    x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.w), y1 = std::max(y1, r.y + r.h);
  }
  EXPECT_EQ((platform::Rect{x0, y0, x1 - x0, y1 - y0}), o.bounds);
  // Converting to whole numbers is exact for the whole scales and sizes used here; a fractional
  // scale would need rounding. f is the nominal fillet size, 10 logical pixels.
  const int s = int(o.scale), px = int(o.rect.x * o.scale), pw = int(o.rect.w * o.scale);
  const int ph = int(o.rect.h * o.scale), f = 10 * s;
  EXPECT_TRUE(covers(parts, px, 0));  // top corners stay square
  EXPECT_TRUE(covers(parts, px + pw - 1, 0));
  EXPECT_TRUE(covers(parts, px, ph - o.radius - 1));  // the sides down to the corners
  EXPECT_FALSE(covers(parts, px, ph - 1));            // the lower corners are cut
  EXPECT_FALSE(covers(parts, px + pw - 1, ph - 1));
  EXPECT_TRUE(covers(parts, px + pw / 2, ph - 1));  // the middle of the lower edge
  EXPECT_FALSE(covers(parts, px + pw / 2, ph));     // nothing below
  EXPECT_TRUE(covers(parts, px - 1, 0));            // fillets along the top edge
  EXPECT_TRUE(covers(parts, px + pw, 0));
  EXPECT_FALSE(covers(parts, px - f + 1, f - 1));  // their hollow
  EXPECT_FALSE(covers(parts, px + pw + f - 2, f - 1));
  EXPECT_FALSE(covers(parts, px - 1, f));  // and nothing under them
}

// The radius is half the height, 14 for 28 and 26 for 52, until it reaches 30: the 300 px panel
// has 30 and not 150.
INSTANTIATE_TEST_SUITE_P(
    States, PillParts,
    ::testing::Values(Outline{"compact", {318, 0, 64, 28}, 1, {311, 0, 78, 28}, 14},
                      Outline{"peek", {230, 0, 240, 52}, 1, {223, 0, 254, 52}, 26},
                      Outline{"expanded", {30, 0, 640, 300}, 1, {23, 0, 654, 300}, 30},
                      Outline{"compactHiDpi", {318, 0, 64, 28}, 2, {620, 0, 160, 56}, 28}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PillParts, NothingForAnEmptyRectangle) {
  // A width or height of zero or less gives an empty list and not an error, since the page may
  // send such values through set_hit_rect.
  EXPECT_TRUE(pill_parts(HitRect{318, 0, 0, 28}, 1).empty());
  EXPECT_TRUE(pill_parts(HitRect{318, 0, 64, -5}, 1).empty());
}

TEST(Center, SavesHalfAndPlacesAgain) {
  test::AppFixture f;
  // A tenth of 1920 is 192, which puts the window at 0 with offset -158. Centring must therefore
  // also bring the offset back to 0.
  f.set_fraction(0.1);
  place_bar(f.st, false);
  EXPECT_NE(f.fp.window.outer_position().x, 610);
  center_vantle(f.st);
  EXPECT_EQ(f.fp.window.outer_position().x, 610);
  EXPECT_EQ(load_state(f.st.paths.state_file).vantleX, 0.5);
  EXPECT_EQ(f.offset(), 0);
}

}  // namespace
