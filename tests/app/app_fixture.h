/*
 * Gives each test its own state and files. The constructor drops a log path left by an earlier
 * test before setting a new one, and the destructor drops it again before the folder goes. Tests
 * steer the fakes and read results back from them or through the small helpers.
 */
#pragma once
// An AppState wired to the platform fakes, with its files in a temp folder.
#include "app/app_state.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vantle::test {

struct AppFixture {
  AppFixture() {
    reset_log_for_tests();
    set_log_path(dir / "vantle.log");
    st.platform = fp.platform();
    st.paths.data_dir = dir.path();
    st.paths.profile_dir = dir.path();
    st.paths.screens_dir = dir / "screens";
    st.paths.config_file = dir / "config.json";
    st.paths.state_file = dir / "state.json";
    st.paths.snippets_file = dir / "snippets.json";
    st.paths.tasks_file = dir / "tasks.json";
    fp.window.set_monitors({make_monitor(0)});
  }
  ~AppFixture() { reset_log_for_tests(); }
  std::string log() const { return read_file(dir / "vantle.log"); }
  void set_fraction(double f) {
    std::lock_guard lk(st.state.mu);
    st.state.value.vantleX = f;
  }
  double offset() {
    std::lock_guard lk(st.bar_offset.mu);
    return st.bar_offset.value;
  }

  // Destroyed in reverse: the state first, then the fakes it was wired to, then the folder.
  TempDir dir;
  FakePlatform fp;
  app::AppState st;
};

}  // namespace vantle::test
