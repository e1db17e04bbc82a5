#pragma once
// The desktop shell, one per system (platform/linux: GTK 3 with WebKitGTK;
// platform/windows): its main loop, the bar window with its web view,
// shortcuts, the tray, single instance and the other platform backends.
// The program's entry hands it the set-up step and gets back the exit code.
#include <functional>
#include <string>

#include "platform/platform.h"
#include "util/result.h"

namespace vantle::shell {

struct ShellOptions {
  // Name of the single instance, one per user (Linux: its session-bus name).
  std::string app_id = "app.vantle.desktop";
  std::string title = "Vantle";
  int width = 700;   // logical px
  int height = 560;  // logical px
  // The tray icon's id and tooltip.
  std::string tray_id = "vantle";
  std::string tray_tooltip = "Vantle";
  // Runs once in the first instance only, before the window is built: work
  // the set-up will wait for can start here. A second start never runs it.
  std::function<void()> on_first_instance = nullptr;
};

// What the set-up step gets: every seam (Linux: the entry sets the credential
// store, the Secret Service through libsecret). The objects live until the
// process ends.
using SetupFn = std::function<Status(platform::Platform&)>;

// Runs the program's normal life.
// - A second start signals the running instance (its AppIntegration
//   on_second_instance callback runs there) and returns 0 at once, without a
//   window.
// - In the first instance `setup` runs once on the UI thread before any
//   window event or page command is handled. The bar window exists but is
//   hidden; the page is already loading (commands wait for the loop, events
//   emitted meanwhile are queued for the page). The set-up shows the window.
// - When `setup` fails its error comes back here and nothing else runs (the
//   caller panics with "error while running Vantle").
// - Otherwise the GTK loop runs until AppIntegration::quit ends the process.
// In test builds (VANTLE_TEST_HOOKS) the control socket named by
// VANTLE_CONTROL_SOCKET starts after a successful set-up; it calls the same
// command handler as the page and streams the events the page receives.
Result<int> run_shell(int argc, char** argv, const ShellOptions& options, SetupFn setup);

}  // namespace vantle::shell
