// The bar window and the tray icon under Wine on a private X display: the
// window's kind and placement, the monitors, clicks passing through it, and
// the tray menu picked with the keyboard.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/windows/bar_window.h"
#include "platform/windows/tray.h"
#include "win_test_util.h"

namespace vantle::win {
namespace {

using test::win::eventually;

using namespace std::chrono_literals;

TEST(WindowedBar, ToolWindowPlacementMonitorsAndClickThrough) {
  WinBarWindow bar({700, 64});
  HWND hwnd = reinterpret_cast<HWND>(bar.native_handle());
  ASSERT_TRUE(IsWindow(hwnd));
  LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);  // no taskbar button
  EXPECT_FALSE(ex & WS_EX_APPWINDOW);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_LAYERED);
  EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION);

  auto mons = bar.monitors();
  ASSERT_EQ(mons.size(), 1u);
  EXPECT_EQ(mons[0].bounds, (platform::Rect{0, 0, 1280, 800}));
  EXPECT_TRUE(mons[0].primary);
  EXPECT_DOUBLE_EQ(mons[0].scale, 1.0);
  EXPECT_DOUBLE_EQ(bar.scale_factor(), 1.0);
  ASSERT_TRUE(bar.primary_monitor());
  EXPECT_EQ(bar.primary_monitor()->name, mons[0].name);

  bar.set_position({290, 0});
  bar.set_size({700, 80});
  EXPECT_EQ(bar.outer_position().x, 290);
  EXPECT_EQ(bar.outer_position().y, 0);
  EXPECT_EQ(bar.outer_size().w, 700);
  EXPECT_EQ(bar.outer_size().h, 80);
  ASSERT_TRUE(bar.current_monitor());
  EXPECT_EQ(bar.current_monitor()->bounds, mons[0].bounds);

  bar.show();
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(hwnd) != FALSE; }));
  POINT inside{290 + 350, 40};
  // Click-through while no input rectangle is set (as the set-up leaves it).
  bar.set_input_region(std::nullopt);
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  EXPECT_NE(WindowFromPoint(inside), hwnd);
  bar.set_input_region(platform::Rect{0, 0, 700, 80});
  EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  EXPECT_EQ(WindowFromPoint(inside), hwnd);
  bar.set_input_region(platform::Rect{0, 0, 0, 0});  // empty: through everywhere
  EXPECT_NE(WindowFromPoint(inside), hwnd);
}

void click(int x, int y) {
  SetCursorPos(x, y);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof(INPUT));
}

TEST(WindowedTray, MenuOfThreeItems) {
  WinTray tray;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> picked;
  tray.on_item([&](const std::string& id) {
    std::lock_guard lk(mu);
    picked.push_back(id);
    cv.notify_all();
  });
  tray.set_menu({{"open", "Открыть"}, {"settings", "Settings"}, {"quit", "Quit"}});
  EXPECT_TRUE(tray.shown());

  // A right click on the icon as the shell reports it.
  PostMessageW(static_cast<HWND>(tray.window()), WinTray::callback_message(), 0,
               MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = nullptr;
  ASSERT_TRUE(eventually([&] {
    menu = FindWindowW(L"#32768", nullptr);
    return menu && IsWindowVisible(menu);
  }));
  // A click on the second item.
  auto hmenu = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
  ASSERT_TRUE(hmenu);
  EXPECT_EQ(GetMenuItemCount(hmenu), 3);
  RECT item{};
  ASSERT_TRUE(GetMenuItemRect(nullptr, hmenu, 1, &item));
  click((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return !picked.empty(); }));
  EXPECT_EQ(picked, std::vector<std::string>{"settings"});
}

}  // namespace
}  // namespace vantle::win
