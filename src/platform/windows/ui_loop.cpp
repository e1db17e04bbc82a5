/*
 * Runs posted functions on the thread that built the loop, by way of a message-only window. post
 * boxes a function on the heap and sends its pointer as a message; run dispatches it to proc,
 * which calls and frees it. Construction, run and destruction belong on one thread, as a window's
 * messages and its destruction are tied to its creator.
 */
#include "platform/windows/ui_loop.h"

#include <memory>

namespace vantle::win {
namespace {

constexpr UINT kRun = WM_APP + 0x3E0;
constexpr UINT kQuitLoop = WM_APP + 0x3E1;
constexpr const wchar_t* kClass = L"VantleUiLoop";

}  // namespace

WinUiLoop::WinUiLoop() : thread_(GetCurrentThreadId()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WinUiLoop::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  hwnd_ =
      CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

WinUiLoop::~WinUiLoop() {
  if (hwnd_) DestroyWindow(hwnd_);
}

LRESULT CALLBACK WinUiLoop::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRun) {
    // Takes ownership before the call, so the box is freed even if the function throws.
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
    (*fn)();
    return 0;
  }
  if (msg == kQuitLoop) {
    // PostQuitMessage ends the calling thread's loop, which is why quit goes through the window.
    PostQuitMessage(static_cast<int>(wp));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void WinUiLoop::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // Ownership passes to proc once the message is queued; otherwise the function is dropped unrun.
  if (!hwnd_ || !PostMessageW(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

bool WinUiLoop::on_ui_thread() const {
  return GetCurrentThreadId() == thread_;
}

int WinUiLoop::run() {
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void WinUiLoop::quit(int code) {
  if (hwnd_) PostMessageW(hwnd_, kQuitLoop, static_cast<WPARAM>(code), 0);
}

}  // namespace vantle::win
