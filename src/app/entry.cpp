/*
 * Handles the edges of the process: the installer check chosen on the command line, a second
 * start, and quitting.
 */
#include "app/entry.h"

#include <cstdlib>

#include "app/app_state.h"
#include "app/hotkeys.h"
#include "app/modules.h"
#include "update/module.h"
#include "util/log.h"
#include "util/os.h"

namespace vantle::app {

std::optional<int> verify_mode_exit_code(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kVerifyFlag) return std::nullopt;
  std::optional<std::string> installer;
  if (argc >= 3) installer = argv[2];
  // A missing installer path gives 2 as well, just like a failed check.
  return verify_release_installer(installer) ? 0 : 2;
}

bool verify_release_installer(const std::optional<std::string>& installer) {
  return installer && update::verify_release_installer(*installer);
}

void on_second_instance(AppState& st) {
  remember_paste_target(st);
  if (st.platform.window) st.platform.window->focus();
  st.emit("vantle-toggle", nullptr);
}

void exit_app(AppState& st, int code) {
  // Modules stop before the flush so that what they log while stopping is written too.
  stop_modules();
  flush_log();
  if (st.platform.app) {
    st.platform.app->quit(code);
    return;  // only a test's fake comes back
  }
  os::quick_exit(code);
}

}  // namespace vantle::app
