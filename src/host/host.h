#pragma once
// What the application offers every module: its folders, the platform, the
// settings in force, events to the page and the dispatcher. The app layer
// implements it; tests use a small fake (tests/support/fake_host.h).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/json.h"
#include "util/os.h"
#include "util/result.h"

namespace vantle::config {
struct Config;
}

namespace vantle::host {

class Dispatcher;

// The folders of the profile in use.
struct Paths {
  std::filesystem::path data_dir;
  std::filesystem::path profile_dir;
  std::filesystem::path screens_dir;
  std::filesystem::path config_file;
  std::filesystem::path state_file;
  std::filesystem::path snippets_file;
  std::filesystem::path tasks_file;
};

// The project lists kept in state.json.
struct ProjectLists {
  std::vector<std::string> pinned;             // pinnedProjects
  std::vector<std::string> cloned;             // clonedProjects
  std::map<std::string, std::int64_t> recent;  // recentProjects: folder -> last opening (ms)
};

class Host {
 public:
  virtual ~Host() = default;
  virtual const Paths& paths() const = 0;
  virtual platform::Platform& platform() = 0;
  // A copy of the settings in force (config/config.h has the type).
  virtual config::Config config() const = 0;
  // Pushes an event to the page (and to test subscribers). Never blocks.
  virtual void emit(const std::string& event, const ordered_json& payload) = 0;
  virtual Dispatcher& dispatcher() = 0;
  // The bar's own window, so that it is never taken for another program's.
  virtual std::uint64_t bar_window() const = 0;
  // The window the user was typing in before the bar took the focus.
  virtual std::optional<platform::WindowRef> paste_target() const = 0;
  virtual void set_paste_target(std::optional<platform::WindowRef> w) = 0;
  // Ends the program with `code` (the app flushes its log first). A test's
  // platform fake only records the code and returns.
  virtual void exit_app(int code) {
    if (auto* app = platform().app)
      app->quit(code);
    else
      os::quick_exit(code);
  }
  // state.json's project lists, copied under the state lock.
  virtual ProjectLists project_lists() const { return {}; }
  // Changes them under the state lock, then writes state.json (outside the lock).
  virtual void update_project_lists(const std::function<void(ProjectLists&)>& change) {
    ProjectLists none;
    change(none);
  }
  // Opens a file in the editor of the settings (a light one), else with the
  // desktop's default handler.
  virtual Status open_in_editor(const std::string&) { return fail(std::string("no editor here")); }
  // The pinned screenshot names of state.json, in pinning order.
  virtual std::vector<std::string> pinned_shots() const { return {}; }
  // Changes them under the state's lock, then saves state.json (a failed
  // write is logged).
  virtual void edit_pinned_shots(const std::function<void(std::vector<std::string>&)>& edit) {
    std::vector<std::string> none;
    edit(none);
  }
  // Settings that arrived from another device in shared.json: rebuild the
  // configuration from them and apply it (hotkeys, start at login,
  // language, tray, "config-changed"). Nothing when they match.
  virtual void apply_synced_settings() {}
};

}  // namespace vantle::host
