// Which area-capture tool starts, and what a desktop without one is told.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/engines.h"
#include "support/fakes.h"
#include "util/tr.h"

namespace vantle::shell {
namespace {

TEST(CommandCapture, TheFirstKnownToolStartsAndWithoutOneTheToolsAreNamed) {
  ::unsetenv("VANTLE_CAPTURE_COMMAND");
  // The fake starts with no tools installed and records each command instead of running it.
  test::FakeProcesses procs;
  CommandCapture capture(procs);
  set_english(false);
  EXPECT_EQ(capture.start().error(),
            "установи flameshot, gnome-screenshot, xfce4-screenshooter или spectacle (или задай "
            "команду в VANTLE_CAPTURE_COMMAND)");
  set_english(true);
  // The same object answers in the new language, so the message is put together at each call.
  EXPECT_EQ(capture.start().error(),
            "install flameshot, gnome-screenshot, xfce4-screenshooter or spectacle (or set a "
            "command in VANTLE_CAPTURE_COMMAND)");
  set_english(false);
  // Neither failed start may have launched anything.
  EXPECT_TRUE(procs.spawned().empty());

  // Spectacle is installed first, yet gnome-screenshot is the one that starts: the order of the
  // known tools decides, not the order of installation.
  procs.install("spectacle", "/usr/bin/spectacle");
  procs.install("gnome-screenshot", "/usr/bin/gnome-screenshot");
  ASSERT_TRUE(capture.start());
  ASSERT_EQ(procs.spawned().size(), 1u);
  EXPECT_EQ(procs.spawned()[0],
            (std::vector<std::string>{"gnome-screenshot", "--area", "--clipboard"}));
}

}  // namespace
}  // namespace vantle::shell
