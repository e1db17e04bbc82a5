/*
 * Owns a thread whose window turns sent and posted messages into work done on that thread. The
 * constructor starts run and blocks until the window exists or has failed, so hwnd_ and thread_id_
 * are settled before another thread uses them. proc then handles three private messages itself and
 * offers the rest to the handler. Destruction asks the window to close itself and joins the
 * thread.
 */
#include "platform/windows/message_thread.h"

#include <memory>

namespace vantle::win {
namespace {

constexpr UINT kCall = WM_APP + 0x3F0;
constexpr UINT kPost = WM_APP + 0x3F1;
constexpr UINT kQuit = WM_APP + 0x3F2;

}  // namespace

MessageThread::MessageThread(const wchar_t* class_name, Handler handler, bool message_only,
                             const wchar_t* title, Setup setup)
    : handler_(std::move(handler)) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::wstring cls = class_name, name = title;
  thread_ = std::thread([this, cls, name, message_only, setup = std::move(setup), ready] {
    run(cls.c_str(), message_only, name.c_str(), setup, ready);
  });
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
}

MessageThread::~MessageThread() {
  // DestroyWindow works only on the thread that created the window, so the request is posted;
  // kQuit leads to WM_DESTROY, which ends the loop.
  if (hwnd_)
    PostMessageW(hwnd_, kQuit, 0, 0);
  else if (thread_id_)
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void MessageThread::run(const wchar_t* class_name, bool message_only, const wchar_t* title,
                        const Setup& setup, HANDLE ready) {
  thread_id_ = GetCurrentThreadId();
  // Physical pixels on every monitor, whatever the program as a whole declared.
  if (!message_only) SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MessageThread::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  RegisterClassExW(&wc);  // already registered by an earlier thread: fine
  hwnd_ = CreateWindowExW(0, class_name, title, 0, 0, 0, 0, 0,
                          message_only ? HWND_MESSAGE : nullptr, nullptr, wc.hInstance, this);
  // Setup runs before the event is set, so its work is done when the constructor returns; it is
  // skipped when no window could be made.
  if (hwnd_ && setup) setup(hwnd_);
  SetEvent(ready);
  if (!hwnd_) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK MessageThread::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  // Some messages reach a top-level window before WM_NCCREATE, when no pointer is stored yet; self
  // is null for them.
  auto* self = reinterpret_cast<MessageThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case kCall:
      (*reinterpret_cast<const std::function<void()>*>(lp))();
      return 0;
    case kPost: {
      std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
      (*fn)();
      return 0;
    }
    case kQuit:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      if (self && self->handler_) self->handler_(hwnd, msg, wp, lp);
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  if (self && self->handler_)
    if (auto r = self->handler_(hwnd, msg, wp, lp)) return *r;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void MessageThread::call(const std::function<void()>& fn) {
  // Without a window the function runs on the caller's thread.
  if (on_thread() || !hwnd_) {
    fn();
    return;
  }
  SendMessageW(hwnd_, kCall, 0, reinterpret_cast<LPARAM>(&fn));
}

void MessageThread::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // proc frees the box of a posted message; when posting fails, it is freed here and the function
  // never runs.
  if (!hwnd_ || !PostMessageW(hwnd_, kPost, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

}  // namespace vantle::win
