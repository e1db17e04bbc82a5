#include "app/app_state.h"

#include "app/entry.h"
#include "app/log.h"
#include "config/apply.h"

namespace vantle::app {

void AppState::emit(const std::string& event, const json& payload) const {
  if (platform.webview) platform.webview->emit(event, payload);
}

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
  void emit(const std::string& event, const json& payload) override { app_state().emit(event, payload); }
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
  void apply_synced_settings() override { config::apply_synced_settings(app_state()); }
};

}  // namespace

host::Host& app_host() {
  static AppHost* h = new AppHost;
  return *h;
}

}  // namespace vantle::app
