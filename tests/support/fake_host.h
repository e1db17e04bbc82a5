/*
 * Code under test asks this host for paths, settings, the dispatcher and the platform, and the
 * answers come from memory or the temp folder. The test scripts fp, and the code meets the same
 * fakes through platform(). One mutex guards the settings, project lists, pins, paste target and
 * opened paths, whose getters hand out copies. The paths and bar_window_ lie outside that lock, so
 * set them before other threads use the host.
 */
#pragma once
// A host for module tests: its folders in a temp folder, the platform fakes,
// a settings record the test sets, events recorded through the fake web view.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/shared.h"
#include "host/dispatcher.h"
#include "host/host.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace vantle::test {

class FakeHost : public host::Host {
 public:
  FakeHost() {
    paths_.data_dir = paths_.profile_dir = dir.path();
    paths_.screens_dir = dir / "screens";
    paths_.config_file = dir / "config.json";
    paths_.state_file = dir / "state.json";
    paths_.snippets_file = dir / "snippets.json";
    paths_.tasks_file = dir / "tasks.json";
    // platform_ keeps plain pointers into fp, so fp is declared first and outlives it.
    platform_ = fp.platform();
    cfg_ = config::default_config();
  }
  const host::Paths& paths() const override { return paths_; }
  // Runs "in" another profile folder (an account's), keeping the data directory.
  void set_profile_dir(const std::filesystem::path& p) {
    // No lock is taken, and paths() hands out a reference, so a caller that kept one sees the new
    // folder at once.
    paths_.profile_dir = p;
    paths_.screens_dir = p / "screens";
    paths_.config_file = p / "config.json";
    paths_.state_file = p / "state.json";
    paths_.snippets_file = p / "snippets.json";
    paths_.tasks_file = p / "tasks.json";
  }
  platform::Platform& platform() override { return platform_; }
  config::Config config() const override {
    std::lock_guard lk(mu_);
    return cfg_;
  }
  void set_config(const config::Config& c) {
    std::lock_guard lk(mu_);
    cfg_ = c;
  }
  void emit(const std::string& event, const ordered_json& payload) override {
    // Runs without mu_, as the web view fake locks for itself.
    if (platform_.webview) platform_.webview->emit(event, payload);
  }
  host::Dispatcher& dispatcher() override { return dispatcher_; }
  std::uint64_t bar_window() const override { return bar_window_; }
  std::optional<platform::WindowRef> paste_target() const override {
    std::lock_guard lk(mu_);
    return paste_target_;
  }
  void set_paste_target(std::optional<platform::WindowRef> w) override {
    std::lock_guard lk(mu_);
    paste_target_ = std::move(w);
  }
  host::ProjectLists project_lists() const override {
    std::lock_guard lk(mu_);
    return lists_;
  }
  void update_project_lists(const std::function<void(host::ProjectLists&)>& change) override {
    std::lock_guard lk(mu_);
    // The callback runs with mu_ held: it must edit only the lists it is given, since a call to a
    // locking host method would lock mu_ twice. The save count rises even if nothing changed.
    change(lists_);
    ++list_saves_;
  }
  void set_project_lists(host::ProjectLists l) {
    std::lock_guard lk(mu_);
    lists_ = std::move(l);
  }
  int project_list_saves() const {
    std::lock_guard lk(mu_);
    return list_saves_;
  }
  Status open_in_editor(const std::string& path) override {
    std::lock_guard lk(mu_);
    opened_in_editor_.push_back(path);
    return {};
  }
  std::vector<std::string> opened_in_editor() const {
    std::lock_guard lk(mu_);
    return opened_in_editor_;
  }
  std::vector<std::string> pinned_shots() const override {
    std::lock_guard lk(mu_);
    return pinned_;
  }
  void edit_pinned_shots(const std::function<void(std::vector<std::string>&)>& edit) override {
    std::lock_guard lk(mu_);
    // As with the project lists, the edit runs under mu_ and counts as a save whatever it does.
    edit(pinned_);
    ++pin_saves_;
  }
  int pin_saves() const {
    std::lock_guard lk(mu_);
    return pin_saves_;
  }

  // Like the app: shared.json of the profile rebuilds the settings in force.
  void apply_synced_settings() override {
    // Counted before the early return, so calls that find nothing to apply show too. config() and
    // set_config() lock for themselves, so mu_ must not be held here; the event follows the new
    // settings, so a listener reads them.
    ++synced_settings_calls;
    auto local = config();
    auto synced = config::synced_settings_to_apply(paths_.profile_dir, local);
    if (!synced) return;
    set_config(config::merge_synced_settings(local, *synced));
    emit("config-changed", nullptr);
  }

  TempDir dir;
  FakePlatform fp;
  // Atomic because it is raised without mu_ and read directly by tests.
  std::atomic<int> synced_settings_calls{0};
  std::uint64_t bar_window_ = 0;

 private:
  host::Paths paths_;
  platform::Platform platform_;
  mutable std::mutex mu_;
  config::Config cfg_;
  host::Dispatcher dispatcher_;
  std::optional<platform::WindowRef> paste_target_;
  host::ProjectLists lists_;
  int list_saves_ = 0;
  std::vector<std::string> opened_in_editor_;
  std::vector<std::string> pinned_;
  int pin_saves_ = 0;
};

}  // namespace vantle::test
