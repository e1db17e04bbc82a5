#include "app/app_state.h"

namespace vantle::app {

void AppState::emit(const std::string& event, const json& payload) const {
  if (platform.webview) platform.webview->emit(event, payload);
}

config::Config config_snapshot(const AppState& st) {
  std::lock_guard lk(st.config.mu);
  return st.config.value;
}

}  // namespace vantle::app
