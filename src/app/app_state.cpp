/*
 * Holds the single registered AppState and offers it to the modules as a host::Host. Calls on the
 * host look the state up each time through app_state(), so registration has to come first. Fields
 * that change under a lock are copied out or edited in place while their own mutex is held, and
 * edits to the stored state are followed by save_state() once that mutex is free.
 */
#include "app/app_state.h"

#include "app/entry.h"
#include "app/settings.h"
#include "app/state_file.h"
#include "projects/editors.h"
#include "util/log.h"

namespace vantle::app {

void AppState::emit(const std::string& event, const ordered_json& payload) const {
  // Without a webview the event is dropped.
  if (platform.webview) platform.webview->emit(event, payload);
}

// Returns a copy, so callers can use it without holding the lock; later changes do not show in it.
config::Config config_snapshot(const AppState& st) {
  std::lock_guard lk(st.config.mu);
  return st.config.value;
}

namespace {
std::mutex g_registry_mu;
std::unique_ptr<AppState> g_state;
}  // namespace

AppState& register_app_state(std::unique_ptr<AppState> st) {
  std::lock_guard lk(g_registry_mu);
  // A later registration is discarded and its caller gets the first state back.
  if (!g_state) g_state = std::move(st);
  return *g_state;
}

AppState* find_app_state() {
  std::lock_guard lk(g_registry_mu);
  return g_state.get();
}

AppState& app_state() {
  if (auto* st = find_app_state()) return *st;
  panic("state() called before manage() for vantle_lib::AppState");
}

// Pointers and references handed out earlier dangle after this.
void reset_app_state_for_tests() {
  std::lock_guard lk(g_registry_mu);
  g_state.reset();
}

}  // namespace vantle::app

namespace vantle::app {
namespace {

class AppHost final : public host::Host {
 public:
  const host::Paths& paths() const override { return app_state().paths; }
  platform::Platform& platform() override { return app_state().platform; }
  config::Config config() const override { return config_snapshot(app_state()); }
  void emit(const std::string& event, const ordered_json& payload) override {
    app_state().emit(event, payload);
  }
  host::Dispatcher& dispatcher() override { return *app_state().dispatcher; }
  std::uint64_t bar_window() const override { return app_state().bar_window; }
  std::optional<platform::WindowRef> paste_target() const override {
    auto& st = app_state();
    std::lock_guard lk(st.paste_target.mu);
    return st.paste_target.value;
  }
  void set_paste_target(std::optional<platform::WindowRef> w) override {
    auto& st = app_state();
    std::lock_guard lk(st.paste_target.mu);
    st.paste_target.value = std::move(w);
  }
  void exit_app(int code) override { app::exit_app(app_state(), code); }
  host::ProjectLists project_lists() const override {
    auto& st = app_state();
    std::lock_guard lk(st.state.mu);
    // All three lists are copied under one lock, so they belong to the same moment.
    return {st.state.value.pinnedProjects, st.state.value.clonedProjects,
            st.state.value.recentProjects};
  }
  void update_project_lists(const std::function<void(host::ProjectLists&)>& change) override {
    auto& st = app_state();
    {
      std::lock_guard lk(st.state.mu);
      auto& s = st.state.value;
      // The lists are moved out and back, not copied. The callback runs with the state mutex held,
      // so it must not call project_lists() or another method here that locks it.
      host::ProjectLists l{std::move(s.pinnedProjects), std::move(s.clonedProjects),
                           std::move(s.recentProjects)};
      change(l);
      s.pinnedProjects = std::move(l.pinned);
      s.clonedProjects = std::move(l.cloned);
      s.recentProjects = std::move(l.recent);
    }
    save_state(st);
  }
  Status open_in_editor(const std::string& path) override {
    auto& st = app_state();
    return projects::open_in_editor(st.platform, config_snapshot(st).editor, path);
  }
  std::vector<std::string> pinned_shots() const override {
    auto& st = app_state();
    std::lock_guard lk(st.state.mu);
    return st.state.value.pinnedShots;
  }
  void edit_pinned_shots(const std::function<void(std::vector<std::string>&)>& edit) override {
    auto& st = app_state();
    {
      std::lock_guard lk(st.state.mu);
      // Edits the stored list in place under the lock; calling pinned_shots() from the callback
      // would deadlock.
      edit(st.state.value.pinnedShots);
    }
    save_state(st);
  }
  void apply_synced_settings() override { app::apply_synced_settings(app_state()); }
};

}  // namespace

host::Host& app_host() {
  // Created on the first call and never deleted, so the reference stays valid even while static
  // objects are destroyed at exit.
  static AppHost* h = new AppHost;
  return *h;
}

}  // namespace vantle::app
