// The desktop under Wine: the clipboard (text, pictures, every format put
// back as it was, the change listener), the focused control of the
// foreground window, and Ctrl+V typed into a real edit control.
#include "platform/windows/desktop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/windows/message_thread.h"
#include "platform/windows/text.h"
#include "support/temp_dir.h"
#include "util/os.h"
#include "win_test_util.h"

namespace vantle::win {
namespace {

using test::win::EditWindow;
using test::win::eventually;

using namespace std::chrono_literals;
using platform::ClipboardItem;
using platform::ClipboardItems;

// Another program's write: no owner window of ours.
void put_foreign(const std::vector<std::pair<UINT, std::string>>& items) {
  // The clipboard can be open in only one place at a time, so opening is retried. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(eventually([] { return OpenClipboard(nullptr) != FALSE; }));
  // Emptying a clipboard opened without a window leaves it with no owner, which is how the tests
  // get content that is not ours.
  EmptyClipboard();
  for (auto& [format, bytes] : items) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    // On success the system owns the block, so it is not freed here.
    SetClipboardData(format, h);
  }
  CloseClipboard();
}

std::optional<std::string> read_format(UINT format) {
  // There is a single attempt, and nullopt means either that the clipboard could not be opened or
  // that the format is absent.
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE h = GetClipboardData(format)) {
    // The bytes are copied before closing because the handle belongs to the clipboard. GlobalSize
    // may be larger than the size asked for, so callers with raw bytes compare only the leading
    // part.
    out = std::string(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

std::string utf16z(const wchar_t* s) {
  // The terminating null is included, as CF_UNICODETEXT requires: three letters give (3 + 1) * 2 =
  // 8 bytes.
  return std::string(reinterpret_cast<const char*>(s), (std::wcslen(s) + 1) * sizeof(wchar_t));
}

// A 2x1 picture, 32 bits a pixel, as a BMP file with the plain 40-byte header.
std::string tiny_bmp() {
  std::string s = "BM";
  auto put32 = [&](std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](std::uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
  // The file is 62 bytes: 14 of file header, 40 of info header and 8 of pixels, which start at
  // offset 54. The info header then opens with its own size, width 2 and height 1.
  put32(54 + 8), put32(0), put32(54), put32(40), put32(2), put32(1);
  put16(1), put16(32);
  // Of the six remaining header fields only the second, the image size, is set: 2 pixels * 4 bytes
  // = 8.
  for (int i = 0; i < 6; ++i) put32(i == 1 ? 8 : 0);
  s += std::string("\x01\x02\x03\xff\x04\x05\x06\xff", 8);
  return s;
}

TEST(WinClipboard, TextOwnershipSequenceAndListener) {
  WinDesktop d;
  std::mutex mu;
  std::condition_variable cv;
  int changes = 0;
  d.on_clipboard_change([&] {
    std::lock_guard lk(mu);
    ++changes;
    cv.notify_all();
  });
  auto before = d.clipboard_sequence();
  ASSERT_TRUE(d.set_clipboard_text("ünï 😀 line\r\nnext"));
  EXPECT_GT(d.clipboard_sequence(), before);
  EXPECT_TRUE(d.clipboard_is_ours());
  EXPECT_EQ(d.clipboard_text().value(), std::optional<std::string>("ünï 😀 line\r\nnext"));
  EXPECT_EQ(read_format(CF_UNICODETEXT), utf16z(L"ünï 😀 line\r\nnext"));
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 20s, [&] { return changes >= 1; }));
  }
  int seen = changes;
  auto ours = d.clipboard_sequence();
  put_foreign({{CF_UNICODETEXT, utf16z(L"theirs")}});
  EXPECT_NE(d.clipboard_sequence(), ours);
  EXPECT_FALSE(d.clipboard_is_ours());
  EXPECT_EQ(d.clipboard_text().value(), std::optional<std::string>("theirs"));
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 20s, [&] { return changes > seen; }));
  }
  // The desktop object is declared first and so outlives the counter, mutex and condition
  // variable. Without removing the listener, a late change could call into locals that are already
  // gone.
  d.on_clipboard_change(nullptr);
  ASSERT_TRUE(d.set_clipboard_items({}));
  // An empty item list clears the clipboard, and having no text is a successful empty result, not
  // an error.
  EXPECT_EQ(d.clipboard_text().value(), std::nullopt);
}

// Every format another program left is put back byte for byte.
TEST(WinClipboard, SnapshotPutsEveryFormatBack) {
  WinDesktop d;
  UINT html = RegisterClipboardFormatW(L"HTML Format");
  UINT custom = RegisterClipboardFormatW(L"Vantle Test Bytes");
  // The explicit length keeps the null bytes, which would otherwise end the string at once.
  std::string binary("\x00\x01\x02\xff\x00zz", 7);
  // A CF_DIB block is a BMP file without its 14-byte file header, so 48 of the 62 bytes remain.
  std::string dib = tiny_bmp().substr(14);
  put_foreign({{CF_UNICODETEXT, utf16z(L"кот")},
               {html, "Version:0.9\r\n<b>x</b>"},
               {custom, binary},
               {CF_DIB, dib}});
  auto snap = d.clipboard_snapshot();
  ASSERT_TRUE(snap) << snap.error();

  ASSERT_TRUE(d.set_clipboard_text("pasted"));
  EXPECT_EQ(d.clipboard_text().value(), std::optional<std::string>("pasted"));
  ASSERT_TRUE(d.set_clipboard_items(*snap));
  EXPECT_EQ(read_format(CF_UNICODETEXT), utf16z(L"кот"));
  // The text is 13 + 8 = 21 bytes, and anything after it is padding of the block. The "?" makes a
  // missing format fail the comparison.
  EXPECT_EQ(read_format(html).value_or("?").substr(0, 21), "Version:0.9\r\n<b>x</b>");
  EXPECT_EQ(read_format(custom).value_or("?").substr(0, binary.size()), binary);
  EXPECT_EQ(read_format(CF_DIB).value_or("?").substr(0, dib.size()), dib);

  // A picture kept as a GDI bitmap comes back through its bitmap-file form.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HBITMAP bmp = CreateBitmap(2, 2, 1, 32, nullptr);
  // This format takes a GDI handle instead of a memory block, and the system owns the bitmap from
  // here on.
  SetClipboardData(CF_BITMAP, bmp);
  CloseClipboard();
  auto with_bitmap = d.clipboard_snapshot();
  ASSERT_TRUE(with_bitmap) << with_bitmap.error();
  ASSERT_TRUE(d.set_clipboard_items(*with_bitmap));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));

  // What only its owner can draw cannot be kept.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_OWNERDISPLAY, nullptr);
  SetClipboardData(0x0200, GlobalAlloc(GMEM_MOVEABLE, 4));
  CloseClipboard();
  // The snapshot has to be an error, not a partial list, or the caller would put back less than
  // was there.
  EXPECT_FALSE(d.clipboard_snapshot());
}

TEST(WinClipboard, PicturesAsPngAndBitmapFile) {
  WinDesktop d;
  // Only the 8-byte signature is real, so the data can come back equal only if it is passed
  // through without being decoded.
  const std::string png("\x89PNG\r\n\x1a\nnot really", 18);
  const std::string bmp = tiny_bmp();
  ASSERT_TRUE(d.set_clipboard_items({{"image/png", png}, {"image/bmp", bmp}}));
  auto img = d.clipboard_image();
  ASSERT_TRUE(img) << img.error();
  ASSERT_TRUE(*img);
  // With both pictures present the PNG is preferred, while the bitmap stays available to programs
  // that read only DIBs.
  EXPECT_EQ((*img)->type, "image/png");
  EXPECT_EQ((*img)->data, png);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));

  ASSERT_TRUE(d.set_clipboard_items({{"image/bmp", bmp}}));
  img = d.clipboard_image();
  ASSERT_TRUE(img && *img);
  EXPECT_EQ((*img)->type, "image/bmp");
  // Equality covers the 14-byte file header as well, which a DIB block does not carry.
  EXPECT_EQ((*img)->data, bmp);

  ASSERT_TRUE(d.set_clipboard_text("no picture"));
  img = d.clipboard_image();
  ASSERT_TRUE(img);
  // No picture is a success holding nothing, whereas a malformed bitmap file, below, is an error.
  EXPECT_FALSE(*img);
  EXPECT_FALSE(d.set_clipboard_items({{"image/bmp", "not a bmp"}}));
}

TEST(WindowedPaste, FocusedControlAndCtrlV) {
  WinDesktop d;
  EditWindow w;
  ASSERT_TRUE(w.thread.window());
  ASSERT_TRUE(w.edit) << w.error;
  // Typed keys go to the foreground window, and activation may lag behind creation, so nothing is
  // sent until this window is in front.
  ASSERT_TRUE(eventually([&] {
    auto fg = d.foreground_window();
    return fg && fg->window == reinterpret_cast<std::uint64_t>(w.thread.window());
  }));
  auto fg = d.foreground_window();
  EXPECT_EQ(fg->control, reinterpret_cast<std::uint64_t>(w.edit));
  EXPECT_EQ(fg->thread, w.thread.thread_id());
  EXPECT_EQ(fg->process, GetCurrentProcessId());
  EXPECT_TRUE(d.window_alive(*fg));
  auto other = *fg;
  // Windows can reuse a window handle, so the same handle with a different process id must count
  // as gone.
  other.process += 1;
  EXPECT_FALSE(d.window_alive(other));

  ASSERT_TRUE(d.set_clipboard_text("вставлено"));
  // A modifier already held would combine with the typed keys, turning Ctrl+V into something like
  // Ctrl+Shift+V.
  EXPECT_FALSE(d.is_modifier_down());
  ASSERT_TRUE(d.send_paste_keys());
  // The edit control handles the keys on its own thread after the call returns, hence the polling.
  // The next check shows that Ctrl was released again.
  EXPECT_TRUE(eventually([&] { return w.text() == "вставлено"; })) << w.text();
  EXPECT_TRUE(eventually([&] { return !d.is_modifier_down(); }));

  // A held modifier is seen, so a paste waits for its release.
  INPUT shift{};
  shift.type = INPUT_KEYBOARD;
  shift.ki.wVk = VK_SHIFT;
  ASSERT_EQ(SendInput(1, &shift, sizeof shift), 1u);
  EXPECT_TRUE(eventually([&] { return d.is_modifier_down(); }));
  // The key state outlives the test, so the release must be sent or Shift would stay down for
  // later tests.
  shift.ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(1, &shift, sizeof shift), 1u);
  EXPECT_TRUE(eventually([&] { return !d.is_modifier_down(); }));
}

// The drag follows the left button only; the pointer is read in physical pixels.
TEST(WinDesktopInput, LeftButtonAndPointer) {
  WinDesktop d;
  // The lambda returns nothing because ASSERT_EQ can only be used in a function returning void.
  auto button = [](DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
  };
  button(MOUSEEVENTF_RIGHTDOWN);
  EXPECT_FALSE(d.is_mouse_button_down());
  button(MOUSEEVENTF_RIGHTUP);
  button(MOUSEEVENTF_LEFTDOWN);
  EXPECT_TRUE(eventually([&] { return d.is_mouse_button_down(); }));
  button(MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(eventually([&] { return !d.is_mouse_button_down(); }));
  SetCursorPos(123, 45);
  // Injected input and pointer moves may take a moment to show, so the position is polled.
  EXPECT_TRUE(eventually([&] {
    auto p = d.cursor_position();
    return p.x == 123 && p.y == 45;
  }));
}

TEST(WinDesktopFiles, TrashRevealAndLanguage) {
  WinDesktop d;
  test::TempDir dir;
  auto file = dir.path() / "gone.txt";
  test::write_file(file, "x");
  ASSERT_TRUE(d.move_to_trash(os::path_to_utf8(file)));
  EXPECT_FALSE(std::filesystem::exists(file));
  // The file is already gone, and trashing a missing path is reported as an error, not ignored.
  auto missing = d.move_to_trash(os::path_to_utf8(file));
  EXPECT_FALSE(missing);
  auto reveal = d.reveal(os::path_to_utf8(dir.path() / "none.txt"));
  ASSERT_FALSE(reveal);
  // Error 2 is the Windows code for a file not found, and both reveal and open must carry it in
  // their text.
  EXPECT_NE(reveal.error().find("(os error 2)"), std::string::npos) << reveal.error();
  auto open = d.open(os::path_to_utf8(dir.path() / "none.txt"));
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("(os error 2)"), std::string::npos) << open.error();
  EXPECT_FALSE(d.ui_language().empty());
}

}  // namespace
}  // namespace vantle::win
