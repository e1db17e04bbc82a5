#pragma once
// A thread with a window of its own and a message loop: what the clipboard
// owner, hot keys, keyboard hooks, the tray icon and the single-instance
// hand-over need (each of them is tied to the thread that made it).
#include <windows.h>

#include <functional>
#include <optional>
#include <thread>

namespace vantle::win {

class MessageThread {
 public:
  // A message answered by the handler returns its value; nullopt lets the
  // system's default handling run.
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
  using Setup = std::function<void(HWND)>;
  // `message_only`: a window that is never shown and that only FindWindowEx
  // with HWND_MESSAGE finds; otherwise a top-level window, aware of each
  // monitor's DPI. `setup` runs on the thread once the window exists.
  MessageThread(const wchar_t* class_name, Handler handler, bool message_only = true,
                const wchar_t* title = L"", Setup setup = nullptr);
  ~MessageThread();
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

  HWND window() const { return hwnd_; }
  DWORD thread_id() const { return thread_id_; }
  bool on_thread() const { return GetCurrentThreadId() == thread_id_; }
  // Runs `fn` on the thread and waits for it (inline when already there).
  void call(const std::function<void()>& fn);
  // Runs `fn` on the thread later.
  void post(std::function<void()> fn);

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run(const wchar_t* class_name, bool message_only, const wchar_t* title, const Setup& setup,
           HANDLE ready);

  Handler handler_;
  HWND hwnd_ = nullptr;
  DWORD thread_id_ = 0;
  std::thread thread_;
};

}  // namespace vantle::win
