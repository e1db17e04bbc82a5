// Which GDK backends the shell allows before GTK starts.
#include "platform/linux/session.h"

#include <gtest/gtest.h>

namespace vantle::shell {
namespace {

TEST(SessionBackends, AWaylandSessionRunsThroughXWaylandUnlessTheUserChose) {
  struct Case {
    const char* wayland_display;
    const char* gdk_backend;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt},        // an X11 session
      {"", nullptr, std::nullopt},             // set but empty: no Wayland session
      {"wayland-0", nullptr, "x11,wayland"},   // XWayland first
      {"wayland-0", "", "x11,wayland"},        // an empty choice is none
      {"wayland-0", "wayland", std::nullopt},  // the user's own choice stands
      {"/run/user/1000/wayland-1", "x11", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(session_backends(c.wayland_display, c.gdk_backend), c.want)
        << (c.wayland_display ? c.wayland_display : "(unset)") << " / "
        << (c.gdk_backend ? c.gdk_backend : "(unset)");
}

}  // namespace
}  // namespace vantle::shell
