#pragma once
// The other side of a drag: a window of this program that takes dropped files
// through OLE and keeps their names, and the left button pressed and let go
// as the user would.
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/message_thread.h"
#include "platform/windows/text.h"

namespace vantle::test::win {

// The files of a CF_HDROP block, as the shell reads them.
inline std::vector<std::string> dropped_files(IDataObject* data) {
  FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m{};
  std::vector<std::string> out;
  if (FAILED(data->GetData(&f, &m))) return out;
  auto drop = static_cast<HDROP>(m.hGlobal);
  UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    wchar_t buf[MAX_PATH * 4];
    UINT len = DragQueryFileW(drop, i, buf, static_cast<UINT>(std::size(buf)));
    out.push_back(vantle::win::narrow(std::wstring_view(buf, len)));
  }
  ReleaseStgMedium(&m);
  return out;
}

class FileTarget final : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *out = static_cast<IDropTarget*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives as long as its window.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    entered_ = true;
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    auto names = dropped_files(data);
    std::lock_guard lk(mu_);
    files_ = std::move(names);
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  std::vector<std::string> files() {
    std::lock_guard lk(mu_);
    return files_;
  }
  // A drag has come over the window.
  bool entered() const { return entered_; }

 private:
  std::atomic<bool> entered_{false};
  std::mutex mu_;
  std::vector<std::string> files_;
};

// A shown window at `r` (screen pixels) that takes dropped files.
struct DropWindow {
  explicit DropWindow(RECT r)
      : thread(
            L"VantleTestDropTarget",
            [](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
              if (msg == WM_DESTROY) RevokeDragDrop(hwnd);
              return std::nullopt;
            },
            false, L"Drop here",
            [this, r](HWND hwnd) {
              OleInitialize(nullptr);
              RegisterDragDrop(hwnd, &target);
              SetWindowPos(hwnd, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           SWP_SHOWWINDOW);
            }) {}
  // Before the thread, which hands it to the system.
  FileTarget target;
  vantle::win::MessageThread thread;
};

inline void mouse(DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  SendInput(1, &in, sizeof in);
}

// The user moves the held pointer about `at` until a drag has come over the
// window (a drag starts only once the program has the press), then lets go.
// False when no drag came within the limit.
inline bool drop_when_over(FileTarget& target, POINT at,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (int i = 0; !target.entered(); ++i) {
    if (std::chrono::steady_clock::now() > end) {
      mouse(MOUSEEVENTF_LEFTUP);
      return false;
    }
    SetCursorPos(at.x + (i % 2) * 10, at.y + (i % 2) * 10);
    mouse(MOUSEEVENTF_MOVE);
    Sleep(100);
  }
  Sleep(100);
  mouse(MOUSEEVENTF_LEFTUP);
  return true;
}

}  // namespace vantle::test::win
