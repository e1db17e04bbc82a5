#include "app/app_state.h"

#include "app/log.h"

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
