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

TEST(WinCapture, ScreenclipAddressLeavesThePictureOnTheClipboard) {
  test::win::remove_screenclip_handler();
  WinScreenCapture capture;
  auto none = capture.start();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("(os error"), std::string::npos) << none.error();

  ASSERT_TRUE(test::win::register_screenclip_handler());
  WinDesktop d;
  ASSERT_TRUE(d.set_clipboard_text("before"));
  auto started = capture.start();
  test::win::remove_screenclip_handler();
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
