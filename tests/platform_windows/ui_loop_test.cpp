// The event loop on Windows: work posted from other threads runs on the
// loop's thread in the order posted; run() ends with quit's code.
#include "platform/windows/ui_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vantle::win {
namespace {

TEST(WinUiLoop, PostedWorkRunsOnTheLoopThreadInOrder) {
  WinUiLoop loop;
  EXPECT_TRUE(loop.on_ui_thread());
  std::vector<int> order;
  bool inline_ran = false;
  loop.run_on_ui([&] { inline_ran = true; });  // already there: at once
  EXPECT_TRUE(inline_ran);
  std::thread other([&] {
    EXPECT_FALSE(loop.on_ui_thread());
    for (int i = 0; i < 100; ++i)
      loop.post([&, i] {
        EXPECT_TRUE(loop.on_ui_thread());
        order.push_back(i);
      });
    loop.post([&] { loop.quit(7); });
  });
  EXPECT_EQ(loop.run(), 7);
  other.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace vantle::win
