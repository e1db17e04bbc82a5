/*
 * Creates the bar window on a MessageThread and makes every later change to it through
 * thread_->call, while queries read it directly from the caller's thread. Mouse input is steered
 * by input_, shared under mu_: without a rectangle the whole window is transparent to clicks, and
 * with one the hit test passes on those that fall outside it. The window starts hidden from the
 * mouse until set_input_region is called.
 */
#include "platform/windows/bar_window.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellscalingapi.h>

#include "platform/windows/message_thread.h"
#include "platform/windows/text.h"

namespace vantle::win {
namespace {

using platform::Monitor;
using platform::Rect;

constexpr DWORD kExStyle = WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW;

Rect rect_of(const RECT& r) {
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Scale relative to 96 DPI: 120 gives 1.25. A failed query counts as 1.0.
double monitor_scale(HMONITOR m) {
  UINT dpi_x = 96, dpi_y = 96;
  if (FAILED(GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) return 1.0;
  return dpi_x / 96.0;
}

std::optional<Monitor> describe(HMONITOR m) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!m || !GetMonitorInfoW(m, &info)) return std::nullopt;
  return Monitor{narrow(info.szDevice), rect_of(info.rcMonitor), rect_of(info.rcWork),
                 monitor_scale(m), (info.dwFlags & MONITORINFOF_PRIMARY) != 0};
}

}  // namespace

WinBarWindow::WinBarWindow(platform::Size initial) {
  thread_ = std::make_unique<MessageThread>(
      L"VantleBar",
      [this](HWND hwnd, UINT msg, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
        if (msg == WM_NCHITTEST) {
          // Inside the window but outside the input rectangle: to what lies below
          // (the whole window lets clicks through with WS_EX_TRANSPARENT instead).
          std::lock_guard lk(mu_);
          if (!input_) return std::nullopt;
          // Screen coordinates are signed: left of or above the primary monitor they are negative,
          // so a low word of 0xFFF6 has to read as -10 and not 65526.
          POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
          RECT w{};
          GetWindowRect(hwnd, &w);
          int x = p.x - w.left, y = p.y - w.top;
          // The right and bottom edges lie outside: x = 10 with w = 100 accepts 10 to 109.
          if (x < input_->x || y < input_->y || x >= input_->x + input_->w ||
              y >= input_->y + input_->h)
            return HTTRANSPARENT;
          return HTCLIENT;
        }
        if (msg == WM_MOUSEACTIVATE) return MA_ACTIVATE;
        return std::nullopt;
      },
      false, L"Vantle",
      [initial](HWND hwnd) {
        // Borderless popup: what the system gives a top-level window by default goes.
        SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP);
        // Click-through from the start, matching an input_ that is still empty.
        SetWindowLongPtrW(hwnd, GWL_EXSTYLE, kExStyle | WS_EX_TRANSPARENT);
        // A layered window does not appear until its attributes are set; 255 is fully opaque.
        SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
        // SWP_FRAMECHANGED makes the system apply the styles just changed.
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, initial.w, initial.h,
                     SWP_NOACTIVATE | SWP_FRAMECHANGED);
      });
}

WinBarWindow::~WinBarWindow() {
  // Ends the thread explicitly while mu_ and input_ still exist; by member order they would be
  // destroyed first, though the window procedure uses them.
  thread_.reset();
}

platform::Point WinBarWindow::outer_position() {
  RECT r{};
  GetWindowRect(thread_->window(), &r);
  return {r.left, r.top};
}

platform::Size WinBarWindow::outer_size() {
  RECT r{};
  GetWindowRect(thread_->window(), &r);
  return {r.right - r.left, r.bottom - r.top};
}

void WinBarWindow::set_position(platform::Point p) {
  thread_->call([&] {
    SetWindowPos(thread_->window(), HWND_TOPMOST, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  });
}

void WinBarWindow::set_size(platform::Size s) {
  thread_->call([&] {
    SetWindowPos(thread_->window(), HWND_TOPMOST, 0, 0, s.w, s.h, SWP_NOMOVE | SWP_NOACTIVATE);
  });
}

double WinBarWindow::scale_factor() {
  UINT dpi = GetDpiForWindow(thread_->window());
  return dpi ? dpi / 96.0 : 1.0;
}

std::vector<Monitor> WinBarWindow::monitors() {
  std::vector<Monitor> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM lp) -> BOOL {
        // The callback cannot capture, so the vector travels in lp. A monitor that cannot be
        // described is left out and the listing goes on.
        if (auto d = describe(m)) reinterpret_cast<std::vector<Monitor>*>(lp)->push_back(*d);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<Monitor> WinBarWindow::current_monitor() {
  return describe(MonitorFromWindow(thread_->window(), MONITOR_DEFAULTTONEAREST));
}

std::optional<Monitor> WinBarWindow::primary_monitor() {
  // The primary monitor's top-left corner is always at (0, 0).
  return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

void WinBarWindow::show() {
  // Shows the window without taking the focus; focus() does that separately.
  thread_->call([&] { ShowWindow(thread_->window(), SW_SHOWNOACTIVATE); });
}

void WinBarWindow::focus() {
  thread_->call([&] {
    SetForegroundWindow(thread_->window());
    SetFocus(thread_->window());
  });
}

void WinBarWindow::set_input_region(std::optional<Rect> r) {
  // A rectangle without area counts as none, so the whole window lets clicks through.
  if (r && (r->w <= 0 || r->h <= 0)) r.reset();
  {
    // The lock is let go before the call below, because the window's thread takes mu_ itself in
    // hit tests.
    std::lock_guard lk(mu_);
    input_ = r;
  }
  thread_->call([&] {
    HWND hwnd = thread_->window();
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    LONG_PTR want = r ? (ex & ~LONG_PTR(WS_EX_TRANSPARENT)) : (ex | WS_EX_TRANSPARENT);
    if (want != ex) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, want);
  });
}

std::uint64_t WinBarWindow::native_handle() {
  return reinterpret_cast<std::uint64_t>(thread_->window());
}

}  // namespace vantle::win
