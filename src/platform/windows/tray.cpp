/*
 * Shows a notification area icon and its popup menu from a window on a dedicated message thread.
 * The shell posts clicks to that window, which runs the activate handler or opens the menu, and a
 * picked item's id goes to the item handler. The items and the added flag belong to that thread,
 * so other threads reach them through call(); the two handlers sit under a mutex instead.
 */
#include "platform/windows/tray.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/windows/message_thread.h"
#include "platform/windows/text.h"

namespace vantle::win {
namespace {

constexpr UINT kTrayMessage = WM_APP + 2;
constexpr UINT kIconId = 1;

// The shell knows the icon by window and id together, so adding, versioning and deleting must all
// start from this same pair.
NOTIFYICONDATAW icon_data(HWND hwnd) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = hwnd;
  d.uID = kIconId;
  return d;
}

// The program's own icon (its first icon resource), else the system's.
HICON program_icon() {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  // IDI_APPLICATION, whose macro takes the narrow form without UNICODE.
  return icon ? icon : LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
}

}  // namespace

WinTray::WinTray(std::string tooltip) : tooltip_(std::move(tooltip)) {
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  thread_ = std::make_unique<MessageThread>(
      L"VantleTray",
      // The window comes with each message: thread_ is already empty while it goes.
      [this](HWND hwnd, UINT msg, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
        if (msg == kTrayMessage) {
          // Under NOTIFYICON_VERSION_4 the low word of lp is the event and the high word is the
          // icon id.
          UINT event = LOWORD(lp);
          if (event == WM_LBUTTONUP || event == NIN_SELECT || event == NIN_KEYSELECT) {
            std::function<void()> activate;
            {
              std::lock_guard lk(mu_);
              activate = activate_cb_;
            }
            if (activate)
              activate();
            else
              show_menu();
          } else if (event == WM_CONTEXTMENU || event == WM_RBUTTONUP) {
            show_menu();
          }
          return 0;
        }
        // The second test matters when registration failed: taskbar_created_ is then 0, which
        // equals the WM_NULL that show_menu posts.
        if (msg == taskbar_created_ && taskbar_created_) {
          // Explorer started again: its tray has forgotten the icon.
          added_ = false;
          if (!items_.empty()) add_icon();
          return 0;
        }
        if (msg == WM_DESTROY && added_) {
          auto d = icon_data(hwnd);
          Shell_NotifyIconW(NIM_DELETE, &d);
          added_ = false;
        }
        return std::nullopt;
      },
      false, L"Vantle tray");
}

WinTray::~WinTray() {
  // An open menu ends first: its loop holds the thread.
  PostMessageW(thread_->window(), WM_CANCELMODE, 0, 0);
  thread_.reset();
}

// Must run on the tray's thread, since it writes added_.
void WinTray::add_icon() {
  auto d = icon_data(thread_->window());
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kTrayMessage;
  d.hIcon = program_icon();
  std::wstring tip = widen(tooltip_);
  // The structure starts zeroed, so copying at most one character less than the array holds leaves
  // a terminator after a long tooltip.
  wcsncpy(d.szTip, tip.c_str(), std::size(d.szTip) - 1);
  added_ = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
  if (added_) {
    // The version belongs to the added icon, so it is set again after every NIM_ADD.
    d.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &d);
  }
}

// The icon first appears with the first menu. Later calls just replace the items, unless adding
// failed, in which case they try again.
void WinTray::set_menu(const std::vector<platform::TrayItem>& items) {
  thread_->call([&] {
    items_ = items;
    if (!added_) add_icon();
  });
}

void WinTray::show_menu() {
  HWND hwnd = thread_->window();
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // Command ids start at 1 because TrackPopupMenuEx returns 0 when nothing was picked: items_[0]
  // has id 1, hence the picked - 1 below.
  for (std::size_t i = 0; i < items_.size(); ++i)
    AppendMenuW(menu, MF_STRING, i + 1, widen(items_[i].label).c_str());
  POINT at{};
  GetCursorPos(&at);
  // Without this the menu does not close when the user clicks elsewhere.
  SetForegroundWindow(hwnd);
  UINT picked = static_cast<UINT>(TrackPopupMenuEx(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, hwnd, nullptr));
  // An empty message after the menu makes the window's thread switch back properly, so the next
  // menu does not vanish at once.
  PostMessageW(hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (picked == 0 || picked > items_.size()) return;
  std::string id = items_[picked - 1].id;
  std::function<void(const std::string&)> cb;
  {
    std::lock_guard lk(mu_);
    cb = item_cb_;
  }
  if (cb) cb(id);
}

void WinTray::on_item(std::function<void(const std::string& id)> cb) {
  std::lock_guard lk(mu_);
  item_cb_ = std::move(cb);
}

void WinTray::on_activate(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  activate_cb_ = std::move(cb);
}

bool WinTray::shown() {
  bool out = false;
  // The lambda writes to a local by reference, so this relies on call() returning after it has
  // run.
  thread_->call([&] { out = added_; });
  return out;
}

unsigned WinTray::callback_message() {
  return kTrayMessage;
}

void* WinTray::window() {
  return thread_->window();
}

}  // namespace vantle::win
