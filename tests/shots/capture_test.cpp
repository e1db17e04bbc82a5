// The capture state machine and the clipboard worker, on a scripted clock.
#include "shots/capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/words.h"
#include "shots_test_util.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::shots;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs Capture step by step on the test's own thread, with a fake host in place of the desktop and
// the page. A test calls begin_worker first, puts content on the fake clipboard, moves now forward
// and calls pass, which handles what has changed since the last call. The outcome is read from
// three places: the files in the screenshots folder, the state, and the events sent to the page.
// Nothing happens between two pass calls except what start and cancel do at once.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    // files() iterates this folder, and directory_iterator throws when it does not exist.
    fs::create_directories(host.paths().screens_dir);
    Capture::Options o;
    // Reads the fixture's member on each call, so adding to now moves the capture's clock without
    // sleeping.
    o.now = [this] { return now; };
    // Keeps the pauses between repeated clipboard reads short; they are real waits, not scripted
    // ones.
    o.read_retry_pause = 1ms;
    cap = std::make_unique<Capture>(host, o);
  }
  void capture_all(bool on) {
    auto c = host.config();
    c.captureAllClipboardImages = on;
    host.set_config(c);
  }
  // The same salt gives the same picture under a new clipboard number; another salt gives other
  // pixels. The repeat check depends on that difference.
  void copy_picture(std::uint8_t salt = 0) {
    host.fp.desktop.foreign_clipboard(
        {{"image/png", test::png_bytes(test::gradient(40, 30, salt))}});
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(host.paths().screens_dir))
      out.push_back(e.path().filename().string());
    return out;
  }
  std::size_t count(const std::string& ev) { return host.fp.webview.events_named(ev).size(); }

  test::FakeHost host;
  Instant now = Instant{} + 1000h;
  // Declared last and so destroyed first, while the host and the clock it was built with still
  // exist.
  std::unique_ptr<Capture> cap;
};

}  // namespace

TEST_F(CaptureTest, APendingCaptureSavesTheNextPicture) {
  cap->begin_worker();
  cap->start();
  EXPECT_EQ(host.fp.capture.starts(), 1);
  EXPECT_EQ(count("shot-pending"), 1u);
  // Text first only marks that number as seen.
  host.fp.desktop.foreign_clipboard({{"text/plain;charset=utf-8", "hello"}});
  cap->pass();
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(std::holds_alternative<Pending>(cap->state()));

  now += 3s;
  copy_picture();
  cap->pass();
  auto names = files();
  ASSERT_EQ(names.size(), 1u);
  // Date, time, three more digits and eight hex digits. Only the shape is checked.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(shot-\d{8}-\d{6}-\d{3}-[0-9a-f]{8}\.png)")))
      << names[0];
  EXPECT_TRUE(std::holds_alternative<Idle>(cap->state()));
  auto saved = host.fp.webview.events_named("shot-saved");
  ASSERT_EQ(saved.size(), 1u);
  const json& s = saved[0].payload;
  EXPECT_EQ(s["name"], names[0]);
  EXPECT_EQ(s["path"], (host.paths().screens_dir / names[0]).string());
  EXPECT_EQ(s["width"], 40);
  EXPECT_EQ(s["height"], 30);
  EXPECT_EQ(s["pinned"], false);
  EXPECT_EQ(s["bytes"], fs::file_size(host.paths().screens_dir / names[0]));
  EXPECT_EQ(decode_png(test::read_file(host.paths().screens_dir / names[0])).value().rgba,
            test::gradient(40, 30).rgba);
}

TEST_F(CaptureTest, DeadlineCancelsAndHoldsOffAutomaticSavesForFiveSeconds) {
  capture_all(true);
  cap->begin_worker();
  cap->start();
  // Exactly 60 s after start the deadline counts as reached. The hold then runs to 65 s: the
  // picture at 64 s is skipped, the one at 66 s is saved.
  now += 60s;
  cap->pass();
  EXPECT_EQ(count("shot-cancelled"), 1u);
  now += 4s;
  copy_picture();
  cap->pass();
  EXPECT_TRUE(files().empty());
  now += 2s;
  copy_picture(1);
  cap->pass();
  EXPECT_EQ(files().size(), 1u);  // capture-all saves once the 5 s are over
  EXPECT_EQ(count("shot-cancelled"), 1u);
}

TEST_F(CaptureTest, CancelAndRestartFollowTheStateTable) {
  cap->begin_worker();
  cap->cancel();  // nothing pending: nothing sent
  EXPECT_EQ(count("shot-cancelled"), 0u);
  cap->start();
  auto first = std::get<Pending>(cap->state());
  now += 10s;
  cap->start();  // again during a pending capture: new deadline, second shot-pending
  EXPECT_EQ(count("shot-pending"), 2u);
  // The deadline is counted from the latest start, so a restart 10 s later moves it by 10 s.
  EXPECT_EQ(std::get<Pending>(cap->state()).deadline, first.deadline + 10s);
  cap->cancel();
  EXPECT_EQ(count("shot-cancelled"), 1u);
  // A cancel by hand holds until the deadline the capture had, not for the 5 s that follow an
  // expired one.
  EXPECT_EQ(std::get<Cancelled>(cap->state()).until, first.deadline + 10s);
  copy_picture();
  cap->pass();
  EXPECT_TRUE(files().empty());
}

TEST_F(CaptureTest, AToolThatCannotStartReportsAndBlocksAutomaticSaves) {
  capture_all(true);
  cap->begin_worker();
  host.fp.capture.fail_with("no region-capture tool found");
  cap->start();
  EXPECT_EQ(count("shot-pending"), 0u);
  EXPECT_EQ(count("shot-cancelled"), 1u);
  auto errs = host.fp.webview.events_named("vantle-error");
  ASSERT_EQ(errs.size(), 1u);
  // The page gets the platform's own wording followed by the tool's message.
  EXPECT_EQ(errs[0].payload,
            platform::word(platform::Word::CaptureFailed) + "no region-capture tool found");
  // Far beyond the 5 s hold after an expired capture: a tool that failed to start still blocks at
  // 59 s.
  now += 59s;
  copy_picture();
  cap->pass();
  EXPECT_TRUE(files().empty());
}

TEST_F(CaptureTest, CaptureAllSkipsTheStartupPictureAndRepeatsWithinTwoSeconds) {
  capture_all(true);
  copy_picture();  // already there at start-up
  cap->begin_worker();
  cap->pass();
  EXPECT_TRUE(files().empty());

  // Save times from here: the picture is saved at 0 s, its repeat at 1 s is dropped, and the one
  // at 3 s is saved again.
  copy_picture(2);
  cap->pass();
  EXPECT_EQ(files().size(), 1u);
  now += 1s;
  copy_picture(2);  // the same picture again, 1 s later
  cap->pass();
  EXPECT_EQ(files().size(), 1u);
  now += 2s;
  copy_picture(2);
  cap->pass();
  EXPECT_EQ(files().size(), 2u);
  // A pending capture saves even an identical picture at once.
  cap->start();
  copy_picture(2);
  cap->pass();
  EXPECT_EQ(files().size(), 3u);
}

TEST_F(CaptureTest, WithoutCaptureAllNothingIsSavedAndIgnoredNumbersAreSkipped) {
  cap->begin_worker();
  copy_picture();
  cap->pass();
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(host.fp.desktop.image_reads(), 0);  // not even read

  capture_all(true);
  copy_picture(3);
  // Marks the current clipboard number as one to skip. The pass that meets it sets the mark back
  // to 0, so the next change is treated normally.
  cap->ignore_seq().store(host.fp.desktop.clipboard_sequence());
  cap->pass();
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(cap->ignore_seq().load(), 0u);
}

TEST_F(CaptureTest, UnreadableClipboardIsRetriedSixTimes) {
  cap->begin_worker();
  cap->start();
  copy_picture();
  host.fp.desktop.fail_image_reads(6, "held by another program");
  cap->pass();
  EXPECT_TRUE(files().empty());
  // All six tries happen inside one pass. After that the number is given up without an error
  // event, and the capture waits for another change.
  EXPECT_EQ(host.fp.desktop.image_reads(), 6);
  EXPECT_TRUE(std::holds_alternative<Pending>(cap->state()));  // still waiting
  EXPECT_EQ(count("vantle-error"), 0u);

  copy_picture(4);
  // Five failures leave the sixth and last try to succeed.
  host.fp.desktop.fail_image_reads(5, "held by another program");
  cap->pass();
  EXPECT_EQ(files().size(), 1u);
}

TEST_F(CaptureTest, ASaveFailureCancelsThePendingCapture) {
  cap->begin_worker();
  cap->start();
  // Removed after start, so the failure comes from the save and not from the clipboard read.
  fs::remove_all(host.paths().screens_dir);  // nowhere to write
  copy_picture();
  cap->pass();
  EXPECT_EQ(count("shot-cancelled"), 1u);
  auto errs = host.fp.webview.events_named("vantle-error");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_TRUE(errs[0].payload.get<std::string>().starts_with("Could not save the screenshot: "))
      << errs[0].payload;
  EXPECT_TRUE(std::holds_alternative<Cancelled>(cap->state()));
}

TEST(CaptureModule, CopyShotIsNotSavedAsANewScreenshot) {
  test::ShotsFixture f;
  auto c = f.host.config();
  c.captureAllClipboardImages = true;
  f.host.set_config(c);
  // The module's own Capture, the one that has to recognise the clipboard change made by
  // copy_shot.
  Capture* cap = module_capture(*f.module);
  ASSERT_NE(cap, nullptr);
  cap->begin_worker();
  auto p = test::put_png(f.screens(), "x.png", test::gradient(12, 12));
  ASSERT_TRUE(f.call("copy_shot", {{"path", p.string()}}));
  cap->pass();
  // The one file is x.png itself; a saved copy would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.screens()), fs::directory_iterator()), 1);
}
