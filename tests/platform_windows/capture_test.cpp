// Region capture under Wine: without a handler of "ms-screenclip:" the
// system's text comes back; with one (a stand-in for the snipping overlay,
// registered with the system) its picture lands on the clipboard.
#include "platform/windows/capture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/desktop.h"
#include "win_test_util.h"

namespace vantle::win {
namespace {

constexpr const wchar_t* kProtocol = L"ms-screenclip";

void set_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

TEST(WinCapture, ScreenclipAddressLeavesThePictureOnTheClipboard) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kProtocol);
  WinScreenCapture capture;
  auto none = capture.start();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("(os error"), std::string::npos) << none.error();

  set_value(kProtocol, nullptr, L"URL:ms-screenclip");
  set_value(kProtocol, L"URL Protocol", L"");
  set_value(std::wstring(kProtocol) + L"\\shell\\open\\command", nullptr,
            L"\"" + widen(test::win::child_path()) + L"\" snip \"%1\"");
  WinDesktop d;
  ASSERT_TRUE(d.set_clipboard_text("before"));
  auto started = capture.start();
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kProtocol);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(test::win::eventually([&] {
    auto img = d.clipboard_image();
    return img && *img && (*img)->type == "image/bmp";
  }));
  auto img = d.clipboard_image();
  EXPECT_EQ((*img)->data.substr((*img)->data.size() - 8),
            std::string("\x10\x20\x30\xff\x40\x50\x60\xff", 8));
}

}  // namespace
}  // namespace vantle::win
