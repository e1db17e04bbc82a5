#pragma once
// What the Windows backend suites share: the helper program beside the
// test program, and waiting on other processes.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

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

}  // namespace vantle::test::win
