#pragma once
// What the Windows backend suites share: the helper program beside the
// test program, and waiting on other processes.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows/message_thread.h"
#include "platform/windows/text.h"

namespace vantle::test::win {

// tests/platform_windows/test_child.cpp, built into the same folder.
inline std::string child_path() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  std::wstring path(buf, n);
  path.erase(path.find_last_of(L"\\/") + 1);
  return vantle::win::narrow(path + L"vantle_win_test_child.exe");
}

// True once the process has ended (or no longer exists) within `limit`.
inline bool ended_within(std::int64_t pid, std::chrono::milliseconds limit) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  bool ended = WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

// Waits (pumping nothing) until `done` holds or a generous limit passes.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(10);
  }
  return true;
}

inline void kill_process(std::int64_t pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
  }
}

// A stand-in for the snipping overlay: "ms-screenclip:" opens the helper
// program, which leaves a 2x1 picture on the clipboard. Removed again by
// remove_screenclip_handler() (also where none was registered).
inline void remove_screenclip_handler() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ms-screenclip");
}
inline bool register_screenclip_handler() {
  auto set = [](const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  };
  return set(L"ms-screenclip", nullptr, L"URL:ms-screenclip") &&
         set(L"ms-screenclip", L"URL Protocol", L"") &&
         set(L"ms-screenclip\\shell\\open\\command", nullptr,
             L"\"" + vantle::win::widen(child_path()) + L"\" snip \"%1\"");
}

// A top-level window with an edit control, on a thread with a message loop;
// it takes the foreground and the edit control the keyboard focus. Like an
// editor it gives the focus back to the edit control whenever it is
// activated again.
struct EditWindow {
  EditWindow()
      : thread(
            L"VantleTestEditWindow",
            [this](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
              if (msg == WM_SETFOCUS && edit) {
                SetFocus(edit);
                return 0;
              }
              return std::nullopt;
            },
            false, L"Paste here") {
    thread.call([&] {
      edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 300, 100,
                             thread.window(), nullptr, GetModuleHandleW(nullptr), nullptr);
      if (!edit) error = vantle::win::last_error_text();
      SetWindowPos(thread.window(), HWND_TOP, 50, 50, 400, 200, SWP_SHOWWINDOW);
      SetForegroundWindow(thread.window());
      SetFocus(edit);
    });
  }
  std::string text() {
    wchar_t buf[256] = {};
    thread.call([&] { GetWindowTextW(edit, buf, 255); });
    return vantle::win::narrow(buf);
  }
  // Before the thread: its messages may read them.
  HWND edit = nullptr;
  std::string error;
  vantle::win::MessageThread thread;
};

}  // namespace vantle::test::win
