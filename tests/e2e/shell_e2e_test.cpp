#include <gtest/gtest.h>

#include "e2e/harness.h"

using namespace vantle::e2e;

TEST(ShellE2E, Smoke) {
  Session s;
  App app(s, VANTLE_SHELL_HOST);
  app.start();
  EXPECT_EQ(app.call("echo", {{"a", 1}}), (json{{"ok", {{"a", 1}}}}));
}
