/*
 * Implements the desktop services on Win32: pointer and key state, the foreground window, the
 * paste keys, the clipboard, opening, revealing and recycling files. A message thread made in the
 * constructor owns a window that hears of clipboard changes and in whose name the clipboard is
 * opened. Reading turns formats into typed items, and writing turns items back into handles
 * through prepare. A snapshot names its formats so that set_clipboard_items can put the same bytes
 * back later. Clipboard calls must open it first and close it on every way out, which
 * ClipboardClose does.
 */
#include "platform/windows/desktop.h"

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "platform/windows/message_thread.h"
#include "platform/windows/text.h"

namespace vantle::win {
namespace {

using platform::ClipboardItem;
using platform::ClipboardItems;
using platform::WindowRef;
using Clock = std::chrono::steady_clock;

// Clipboard types of formats without a portable name: a standard format by
// its number, a registered one by its name.
constexpr std::string_view kStandard = "windows-format:";
// Registered formats get their number from the system at run time, so only the name is a lasting
// key.
constexpr std::string_view kNamed = "windows-format-name:";

bool is_text_type(const std::string& type) {
  return type == "text/plain;charset=utf-8" || type == "text/plain" || type == "UTF8_STRING" ||
         type == "STRING" || type == "TEXT";
}

// Formats held as GDI objects or drawn by their owner: their data is no
// block of memory that could be copied.
bool is_handle_format(UINT f) {
  // clipboard_snapshot asks this after it has skipped the formats the system can make again, so a
  // bitmap with a DIB beside it never gets here.
  return f == CF_BITMAP || f == CF_METAFILEPICT || f == CF_PALETTE || f == CF_OWNERDISPLAY ||
         f == CF_DSPBITMAP || f == CF_DSPMETAFILEPICT || (f >= 0x0200 && f <= 0x03FF);
}

bool is_metafile(UINT f) {
  return f == CF_ENHMETAFILE || f == CF_DSPENHMETAFILE;
}

// Gives the type string that prepare turns back into the format: CF_UNICODETEXT, number 13,
// becomes "windows-format:13", and the registered format PNG becomes "windows-format-name:PNG". A
// registered format whose name cannot be read falls back to its number.
std::string format_type(UINT f) {
  if (f >= 0xC000) {
    wchar_t name[256];
    int n = GetClipboardFormatNameW(f, name, static_cast<int>(std::size(name)));
    if (n > 0) return std::string(kNamed) + narrow(std::wstring_view(name, n));
  }
  return std::string(kStandard) + std::to_string(f);
}

// Opens the clipboard for `owner`, trying again for a while when another
// program has it open.
Status open_clipboard(HWND owner) {
  // The first try comes before any look at the deadline. After that it tries about every 15 ms for
  // 400 ms and reports the error of the last try.
  auto deadline = Clock::now() + std::chrono::milliseconds(400);
  while (!OpenClipboard(owner)) {
    DWORD code = GetLastError();
    if (Clock::now() >= deadline) return fail(error_text(code));
    Sleep(15);
  }
  return {};
}

// To be made only after open_clipboard has succeeded, as its destructor closes the clipboard
// whatever happened before.
struct ClipboardClose {
  ~ClipboardClose() { CloseClipboard(); }
};

// Copies a memory block out of the clipboard. The handle stays the clipboard's and is not freed
// here. GlobalSize may be larger than what was asked for at allocation, so the copy can have extra
// bytes at its end.
std::optional<std::string> global_bytes(HANDLE h) {
  if (!h) return std::nullopt;
  const void* p = GlobalLock(h);
  if (!p) return std::nullopt;
  std::string bytes(static_cast<const char*>(p), GlobalSize(h));
  GlobalUnlock(h);
  return bytes;
}

HGLOBAL global_block(const void* data, std::size_t size) {
  // A movable block of size zero has no memory to lock, so an empty item still gets one byte, set
  // to zero. The caller owns the block until the clipboard takes it.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? size : 1);
  if (!h) return nullptr;
  void* p = GlobalLock(h);
  if (!p) {
    GlobalFree(h);
    return nullptr;
  }
  if (size) std::memcpy(p, data, size);
  GlobalUnlock(h);
  return h;
}

// CF_UNICODETEXT must end with a null character, and the terminator is counted in the size: "Hi"
// gives three wide characters, 6 bytes.
std::string text_block(const std::string& utf8) {
  std::wstring w = widen(utf8);
  w.push_back(L'\0');
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

// A BMP file's picture as the clipboard keeps it: the file header dropped,
// the version 5 header as CF_DIBV5, any other as CF_DIB.
std::optional<std::pair<UINT, std::string>> dib_of_bmp(const std::string& bmp) {
  // The smallest file accepted is 54 bytes, 14 of file header and 40 of picture header, so the
  // read of the header size below stays inside the data.
  if (bmp.size() < 14 + 40 || bmp[0] != 'B' || bmp[1] != 'M') return std::nullopt;
  std::string dib = bmp.substr(14);
  DWORD header = 0;
  std::memcpy(&header, dib.data(), 4);
  // The first field of the picture header is its own size: 40 gives CF_DIB, 124, the size of a
  // version 5 header, gives CF_DIBV5.
  return std::pair{header >= sizeof(BITMAPV5HEADER) ? UINT(CF_DIBV5) : UINT(CF_DIB), dib};
}

// A device-independent bitmap from the clipboard as a BMP file.
std::optional<std::string> bmp_of_dib(const std::string& dib) {
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return std::nullopt;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), sizeof h);
  if (h.biSize < sizeof h || h.biSize > dib.size()) return std::nullopt;
  // A palette size of zero means the full palette for pictures of up to 8 bits per pixel and no
  // palette above that.
  std::size_t colors = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (1u << h.biBitCount) : 0);
  // With the plain 40-byte header the three colour masks follow it as 12 extra bytes; larger
  // headers hold the masks inside.
  std::size_t masks = (h.biCompression == BI_BITFIELDS && h.biSize == sizeof h) ? 12 : 0;
  // Where the pixels begin in the file. An 8-bit picture with a full palette gives 14 + 40 + 0 +
  // 256 * 4 = 1078; a 32-bit one with masks after a 40-byte header gives 14 + 40 + 12 = 66.
  std::size_t offset = 14 + h.biSize + masks + colors * 4;
  BITMAPFILEHEADER f{};
  f.bfType = 0x4D42;
  f.bfSize = static_cast<DWORD>(14 + dib.size());
  f.bfOffBits = static_cast<DWORD>(offset);
  std::string out(reinterpret_cast<const char*>(&f), 14);
  return out + dib;
}

// One item as the format and the data handle the clipboard takes.
struct Prepared {
  UINT format = 0;
  HANDLE handle = nullptr;
};

// Turns an item into a handle that the caller owns until SetClipboardData accepts it. It does not
// touch the clipboard, so it can run before the clipboard is opened.
Result<Prepared> prepare(const ClipboardItem& item) {
  UINT format = 0;
  std::string data = item.data;
  if (is_text_type(item.type)) {
    format = CF_UNICODETEXT;
    data = text_block(item.data);
  } else if (item.type == "image/png") {
    format = png_clipboard_format();
  } else if (item.type == "image/bmp") {
    auto dib = dib_of_bmp(item.data);
    if (!dib) return fail(std::string("The picture is not a BMP file"));
    format = dib->first;
    data = std::move(dib->second);
  } else if (item.type.starts_with(kStandard)) {
    // The bytes of a numbered format go back as they were read: "windows-format:13" is already
    // UTF-16 and must not pass through text_block again.
    format = static_cast<UINT>(std::stoul(item.type.substr(kStandard.size())));
  } else {
    // A type with no known prefix is registered under its own name. Registering a name that exists
    // gives the number it already has.
    auto name = item.type.starts_with(kNamed) ? item.type.substr(kNamed.size()) : item.type;
    format = RegisterClipboardFormatW(widen(name).c_str());
  }
  if (!format) return fail(last_error_text());
  // The clipboard wants a metafile handle for these formats, not a memory block, so the bytes are
  // made into a metafile again.
  if (is_metafile(format)) {
    HENHMETAFILE mf = SetEnhMetaFileBits(static_cast<UINT>(data.size()),
                                         reinterpret_cast<const BYTE*>(data.data()));
    if (!mf) return fail(last_error_text());
    return Prepared{format, mf};
  }
  HGLOBAL h = global_block(data.data(), data.size());
  if (!h) return fail(last_error_text());
  return Prepared{format, h};
}

// For handles the clipboard has not taken; one it has taken must not be freed here.
void free_prepared(const Prepared& p) {
  if (!p.handle) return;
  if (is_metafile(p.format))
    DeleteEnhMetaFile(static_cast<HENHMETAFILE>(p.handle));
  else
    GlobalFree(p.handle);
}

constexpr int kModifiers[] = {VK_CONTROL, VK_SHIFT, VK_MENU, VK_LWIN, VK_RWIN};

bool key_down(int vk) {
  // The high bit tells that the key is down now; the low bit, about earlier presses, is ignored.
  return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

INPUT key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

}  // namespace

WinDesktop::WinDesktop() {
  // Made in the constructor's body, not in the initializer list: the handler uses cb_mu_ and
  // change_cb_, which are declared after owner_ and must exist before the first message.
  owner_ = std::make_unique<MessageThread>(
      L"VantleClipboardOwner",
      [this](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_CREATE) AddClipboardFormatListener(hwnd);
        if (msg == WM_DESTROY) RemoveClipboardFormatListener(hwnd);
        if (msg == WM_CLIPBOARDUPDATE) {
          std::function<void()> cb;
          {
            // The callback is copied under the lock and called outside it, so it may itself call
            // on_clipboard_change without a deadlock. A callback just replaced may therefore still
            // be running.
            std::lock_guard lk(cb_mu_);
            cb = change_cb_;
          }
          if (cb) cb();
          return 0;
        }
        return std::nullopt;
      });
}

// The owner thread goes first: its messages use the members below it.
WinDesktop::~WinDesktop() {
  owner_.reset();
}

void WinDesktop::on_clipboard_change(std::function<void()> cb) {
  std::lock_guard lk(cb_mu_);
  change_cb_ = std::move(cb);
}

platform::Point WinDesktop::cursor_position() {
  POINT p{};
  GetCursorPos(&p);
  return {p.x, p.y};
}

// The button that drags: the left one.
bool WinDesktop::is_mouse_button_down() {
  return key_down(VK_LBUTTON);
}

bool WinDesktop::is_modifier_down() {
  for (int vk : kModifiers)
    if (key_down(vk)) return true;
  return false;
}

std::optional<WindowRef> WinDesktop::foreground_window() {
  HWND fg = GetForegroundWindow();
  if (!fg) return std::nullopt;
  DWORD process = 0;
  DWORD thread = GetWindowThreadProcessId(fg, &process);
  if (!thread) return std::nullopt;
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // Without a focused control there is nothing to paste into, so the result is empty just as with
  // no foreground window.
  if (!GetGUIThreadInfo(thread, &info) || !info.hwndFocus) return std::nullopt;
  // The focus of that thread may lie in another of its top-level windows.
  if (GetAncestor(info.hwndFocus, GA_ROOT) != fg) return std::nullopt;
  return WindowRef{reinterpret_cast<std::uint64_t>(fg),
                   reinterpret_cast<std::uint64_t>(info.hwndFocus), thread, process};
}

bool WinDesktop::window_alive(const WindowRef& w) {
  HWND hwnd = reinterpret_cast<HWND>(w.window);
  if (!IsWindow(hwnd)) return false;
  DWORD process = 0;
  DWORD thread = GetWindowThreadProcessId(hwnd, &process);
  // Windows may give the handle of a closed window to a new one, so the thread and process
  // recorded with it must match as well.
  return thread == w.thread && process == w.process;
}

Status WinDesktop::activate_window(const WindowRef& w) {
  if (!SetForegroundWindow(reinterpret_cast<HWND>(w.window)))
    return fail(std::string("Windows did not bring the window to the front"));
  return {};
}

Status WinDesktop::send_paste_keys() {
  INPUT keys[4] = {key(VK_CONTROL, false), key('V', false), key('V', true), key(VK_CONTROL, true)};
  UINT sent = SendInput(4, keys, sizeof(INPUT));
  if (sent == 4) return {};
  // If two of the four events went in, Ctrl and V are both down. With none sent no key was
  // pressed, so no release is needed.
  if (sent > 0) {
    // Nothing may stay held down.
    INPUT ups[2] = {key('V', true), key(VK_CONTROL, true)};
    SendInput(2, ups, sizeof(INPUT));
  }
  return fail(std::string("Windows did not let us send Ctrl+V"));
}

Result<std::optional<std::string>> WinDesktop::clipboard_text() {
  if (auto s = open_clipboard(owner_->window()); !s) return fail(s.error());
  ClipboardClose close;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::optional<std::string>{};
  auto bytes = global_bytes(GetClipboardData(CF_UNICODETEXT));
  if (!bytes) return fail(last_error_text());
  std::wstring_view w(reinterpret_cast<const wchar_t*>(bytes->data()), bytes->size() / 2);
  // The block can be longer than the text, so the text ends at its first null character, or at the
  // end of the block if it has none.
  if (auto nul = w.find(L'\0'); nul != std::wstring_view::npos) w = w.substr(0, nul);
  return std::optional<std::string>(narrow(w));
}

Status WinDesktop::set_clipboard_text(const std::string& text) {
  return set_clipboard_items({{"text/plain;charset=utf-8", text}});
}

std::uint64_t WinDesktop::clipboard_sequence() {
  return GetClipboardSequenceNumber();
}

Result<std::optional<ClipboardItem>> WinDesktop::clipboard_image() {
  if (auto s = open_clipboard(owner_->window()); !s) return fail(s.error());
  ClipboardClose close;
  if (IsClipboardFormatAvailable(png_clipboard_format())) {
    if (auto png = global_bytes(GetClipboardData(png_clipboard_format())))
      return std::optional<ClipboardItem>(ClipboardItem{"image/png", std::move(*png)});
  }
  // PNG is tried first, then the bitmaps. A format that is present but cannot be read or converted
  // is passed over, and the result is empty when none is left.
  for (UINT f : {UINT(CF_DIB), UINT(CF_DIBV5)}) {
    if (!IsClipboardFormatAvailable(f)) continue;
    auto dib = global_bytes(GetClipboardData(f));
    if (!dib) continue;
    if (auto bmp = bmp_of_dib(*dib))
      return std::optional<ClipboardItem>(ClipboardItem{"image/bmp", std::move(*bmp)});
  }
  return std::optional<ClipboardItem>{};
}

Result<ClipboardItems> WinDesktop::clipboard_snapshot() {
  if (auto s = open_clipboard(owner_->window()); !s) return fail(s.error());
  ClipboardClose close;
  std::vector<UINT> formats;
  // EnumClipboardFormats returns 0 both at the end and on failure. Clearing the last error before
  // each call lets the check after the loop tell the two apart.
  SetLastError(0);
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) {
    formats.push_back(f);
    SetLastError(0);
  }
  if (GetLastError() != 0) return fail(last_error_text());
  // All formats are gathered before any data is read, since whether one may be skipped depends on
  // those listed after it too.
  std::set<UINT> present(formats.begin(), formats.end());
  const std::string cannot = "The current clipboard cannot be preserved";
  ClipboardItems items;
  for (UINT f : formats) {
    // The system makes these from the formats kept beside them.
    if ((f == CF_BITMAP || f == CF_PALETTE) && (present.count(CF_DIB) || present.count(CF_DIBV5)))
      continue;
    if (f == CF_METAFILEPICT && present.count(CF_ENHMETAFILE)) continue;
    if (is_metafile(f)) {
      auto mf = static_cast<HENHMETAFILE>(GetClipboardData(f));
      // Asked without a buffer, GetEnhMetaFileBits gives the size needed; the second call fills
      // it.
      UINT size = mf ? GetEnhMetaFileBits(mf, 0, nullptr) : 0;
      if (!size) return fail(cannot);
      std::string bytes(size, '\0');
      GetEnhMetaFileBits(mf, size, reinterpret_cast<BYTE*>(bytes.data()));
      items.push_back({format_type(f), std::move(bytes)});
      continue;
    }
    // One format that cannot be copied fails the whole snapshot, so the caller never gets a
    // partial one as if it were complete.
    if (is_handle_format(f)) return fail(cannot);
    auto bytes = global_bytes(GetClipboardData(f));
    if (!bytes) return fail(cannot);
    items.push_back({format_type(f), std::move(*bytes)});
  }
  return items;
}

Status WinDesktop::set_clipboard_items(const ClipboardItems& items) {
  // Handles are made before the clipboard is opened, which keeps it open for a shorter time. An
  // item that fails does not stop the others; the first error is kept in result and returned at
  // the end.
  std::vector<Prepared> prepared;
  Status result;
  for (auto& item : items) {
    auto p = prepare(item);
    if (!p) {
      if (result) result = fail(p.error());
      continue;
    }
    prepared.push_back(*p);
  }
  if (auto s = open_clipboard(owner_->window()); !s) {
    for (auto& p : prepared) free_prepared(p);
    return fail(s.error());
  }
  ClipboardClose close;
  // Emptying also makes the window that opened the clipboard its owner, which is what
  // clipboard_is_ours looks for.
  if (!EmptyClipboard()) {
    auto text = last_error_text();
    for (auto& p : prepared) free_prepared(p);
    return fail(text);
  }
  for (auto& p : prepared) {
    // Once taken, the handle is the system's.
    if (!SetClipboardData(p.format, p.handle)) {
      if (result) result = fail(last_error_text());
      free_prepared(p);
    }
  }
  return result;
}

bool WinDesktop::clipboard_is_ours() {
  HWND owner = GetClipboardOwner();
  // With no owner the answer is no, even if our own window were null.
  return owner && owner == owner_->window();
}

Status shell_open(const std::string& path_or_uri) {
  std::wstring target = widen(path_or_uri);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // SEE_MASK_NOASYNC makes the call finish its work before it returns, as the calling thread may
  // have no message loop or may end soon after.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(last_error_text());
  return {};
}

Status WinDesktop::open(const std::string& path_or_uri) {
  return shell_open(path_or_uri);
}

Status WinDesktop::reveal(const std::string& path) {
  std::wstring wpath = widen(path);
  // Checked first so that a missing path gives the system's own error text.
  if (GetFileAttributesW(wpath.c_str()) == INVALID_FILE_ATTRIBUTES) return fail(last_error_text());
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  PIDLIST_ABSOLUTE pidl = nullptr;
  HRESULT hr = SHParseDisplayName(wpath.c_str(), nullptr, &pidl, 0, nullptr);
  if (SUCCEEDED(hr)) {
    // With a count of zero the list names the item itself: its parent folder opens with the item
    // selected.
    hr = SHOpenFolderAndSelectItems(pidl, 0, nullptr, 0);
    CoTaskMemFree(pidl);
  }
  // Only a successful initialization is undone, and that includes S_FALSE for a thread already set
  // up. A thread in another apartment mode makes it fail, and then the existing setup must stay.
  if (SUCCEEDED(init)) CoUninitialize();
  if (FAILED(hr)) return fail(error_text(static_cast<DWORD>(hr)));
  return {};
}

Status WinDesktop::move_to_trash(const std::string& path) {
  std::wstring from = widen(path);
  if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return fail(last_error_text());
  from.push_back(L'\0');  // the list ends with an empty name
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  int rc = SHFileOperationW(&op);
  // SHFileOperationW can return 0 although something was aborted, so the flag is checked too. Its
  // codes are not all ordinary system errors, so the number is shown instead of a text.
  if (rc != 0 || op.fAnyOperationsAborted)
    return fail(path + ": could not be moved to the Recycle Bin (error " + std::to_string(rc) +
                ")");
  return {};
}

std::string WinDesktop::ui_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  LANGID lang = GetUserDefaultUILanguage();
  // Gives a locale name such as "de-DE"; "en" stands in when the language has none.
  if (LCIDToLocaleName(MAKELCID(lang, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0)
    return narrow(name);
  return "en";
}

unsigned png_clipboard_format() {
  // Registered once, at the first call; each program that registers this name gets the same
  // number.
  static UINT f = RegisterClipboardFormatW(L"PNG");
  return f;
}

}  // namespace vantle::win
