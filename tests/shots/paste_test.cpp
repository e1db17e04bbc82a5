// The paste target and the paste keeping the user's clipboard.
#include "shots/paste.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/words.h"
#include "shots/capture.h"
#include "shots_test_util.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::shots;
using namespace std::chrono_literals;
using platform::WindowRef;

namespace {

const WindowRef kTarget{7, 8, 0, 900};
// The window number equals the bar_window_ given to the host in SetUp, which is how the code under
// test recognises the bar.
const WindowRef kBar{42, 42, 0, 1};

class Paste : public ::testing::Test {
 protected:
  // The clipboard starts with two formats, the picture first and the text second; later checks
  // read the old text at index 1. The short settle time keeps the tests quick.
  void SetUp() override {
    set_english(true);
    host.bar_window_ = 42;
    d().set_foreground(kTarget);
    d().foreign_clipboard({{"image/png", "PNGDATA"}, {"text/plain;charset=utf-8", "old text"}});
    timings.settle = 5ms;
  }
  test::FakeDesktop& d() { return host.fp.desktop; }
  // Each call goes through the real paste_keeping_clipboard with the fixture's own counter and
  // timings, so a test can inspect `ignore` afterwards.
  Status paste(const std::string& text, std::optional<WindowRef> target = kTarget) {
    return paste_keeping_clipboard(host, text, target, ignore, timings);
  }
  test::FakeHost host;
  std::atomic<std::uint64_t> ignore{0};
  PasteTimings timings;
};

}  // namespace

// Every format must return in its old place with its old bytes, not just the text.
TEST_F(Paste, TypesTheTextAndPutsTheOldClipboardBack) {
  auto before = d().clipboard_items();
  ASSERT_TRUE(paste("Привет, world"));
  EXPECT_EQ(d().pasted(), (std::vector<std::string>{"Привет, world"}));
  auto after = d().clipboard_items();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_EQ(after[i].data, before[i].data);
  }
  // The restored picture is not taken for a new screenshot.
  EXPECT_EQ(ignore.load(), d().clipboard_sequence());
}

// Four ways to have nowhere to paste: no target, the bar itself as target, a window that has gone,
// and another program in front. All give the same message and stop before the clipboard is
// written.
TEST_F(Paste, LostFocusCases) {
  const std::string lost = "The paste window or field lost focus. Select the field and try again";
  EXPECT_EQ(paste("x", std::nullopt).error(), lost);
  EXPECT_EQ(paste("x", kBar).error(), lost);
  d().set_window_alive(false);
  EXPECT_EQ(paste("x").error(), lost);
  d().set_window_alive(true);
  d().set_foreground(WindowRef{99, 99, 0, 5});  // another program in front
  EXPECT_EQ(paste("x").error(), lost);
  EXPECT_TRUE(d().pasted().empty());
  EXPECT_EQ(d().clipboard_items()[1].data, "old text");  // never touched
}

// Unlike a foreign window in front, the bar is no reason to refuse: the target is activated once
// and then receives the paste.
TEST_F(Paste, TheBarInFrontHandsTheFocusBack) {
  d().set_foreground(kBar);
  d().activate_focuses(true);
  ASSERT_TRUE(paste("back"));
  EXPECT_EQ(d().activations(), 1);
  EXPECT_EQ(d().pasted(), (std::vector<std::string>{"back"}));
}

TEST_F(Paste, AHeldModifierWaitsThenGivesUp) {
  std::atomic<int> samples{0};
  // Polls one to four report the key as held and the fifth reports it released, so the paste must
  // have polled at least five times.
  d().set_modifier_hook([&] { return ++samples < 5; });  // released after a few polls
  ASSERT_TRUE(paste("later"));
  EXPECT_GE(samples.load(), 5);

  d().set_modifier_hook([] { return true; });  // Ctrl never released
  auto t0 = std::chrono::steady_clock::now();
  auto r = paste("never");
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The paste window or field lost focus. Select the field and try again");
  EXPECT_GE(waited, 400ms);
  // The one entry is "later" from the first half; the paste that gave up sent nothing.
  EXPECT_EQ(d().pasted().size(), 1u);
}

TEST_F(Paste, AnotherProgramWritingMeanwhileKeepsItsContent) {
  // The hook stands for another program copying during the paste. Putting the old content back
  // would then destroy newer data, so the restore is skipped and `ignore` stays 0.
  d().set_paste_hook([this] { d().foreign_clipboard({{"text/plain;charset=utf-8", "theirs"}}); });
  ASSERT_TRUE(paste("mine"));
  ASSERT_EQ(d().clipboard_items().size(), 1u);
  EXPECT_EQ(d().clipboard_items()[0].data, "theirs");
  EXPECT_EQ(ignore.load(), 0u);
}

// A clipboard that cannot be saved stops the paste at once. Refused keys come later, when the text
// may already be on the clipboard, so the old content must be back afterwards.
TEST_F(Paste, FailuresLeaveTheClipboardAsItWas) {
  d().fail_snapshot("owner-display format");
  EXPECT_EQ(paste("x").error(), "The current clipboard cannot be preserved for pasting");
  d().fail_snapshot(std::nullopt);

  d().fail_paste_keys("XTest is missing");
  EXPECT_EQ(paste("x").error(), platform::word(platform::Word::PasteRefused));
  d().fail_paste_keys(std::nullopt);
  EXPECT_EQ(d().clipboard_items()[1].data, "old text");

  // An empty clipboard comes back empty; an empty text is pasted as such.
  d().foreign_clipboard({});
  ASSERT_TRUE(paste(""));
  EXPECT_EQ(d().pasted().back(), "");
  EXPECT_TRUE(d().clipboard_items().empty());
}

// The bar in front keeps the earlier target, since opening the bar must not forget where to paste.
// No window at all clears it.
TEST_F(Paste, RememberingSkipsTheBarAndClearsOnNoWindow) {
  remember_paste_target(host);
  EXPECT_EQ(host.paste_target()->window, 7u);
  d().set_foreground(kBar);
  remember_paste_target(host);
  EXPECT_EQ(host.paste_target()->window, 7u);
  d().set_foreground(std::nullopt);
  remember_paste_target(host);
  EXPECT_FALSE(host.paste_target().has_value());
}

TEST(PasteCommand, UsesTheRememberedTargetOnly) {
  set_english(true);
  test::ShotsFixture f;
  f.host.bar_window_ = 42;
  auto r = f.call("paste_text", {{"text", "hi"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The paste window or field lost focus. Select the field and try again");
  // The command needs both: a remembered target and that same window in front.
  f.desktop().set_foreground(kTarget);
  f.host.set_paste_target(kTarget);
  ASSERT_TRUE(f.call("paste_text", {{"text", "hi"}}));
  EXPECT_EQ(f.desktop().pasted(), (std::vector<std::string>{"hi"}));
}
