#include "app/webview_hooks.h"

#include "app/app_state.h"
#include "app/hotkeys.h"
#include "util/log.h"

namespace vantle::app {

void install_webview_failure_hook(AppState& st) {
  if (st.platform.webview)
    st.platform.webview->on_process_failed([&st] { on_webview_process_failed(st); });
}

void on_webview_process_failed(AppState& st) {
  log_warn("WebView2: процесс интерфейса упал — перезагружаю");
  // A page that died while capturing a shortcut never sends suspend_hotkeys
  // false: bring the shortcuts back so none stays dead.
  if (st.hotkeys_suspended.exchange(false)) (void)register_hotkeys(st, config_snapshot(st));
  if (st.platform.webview) st.platform.webview->reload();
}

void install_seen_hook(AppState& st) {
  if (st.platform.window)
    st.platform.window->on_seen([&st](bool seen) { st.emit("vantle-seen", seen); });
}

void apply_memory_target(AppState& st, bool low) {
  if (st.platform.webview) st.platform.webview->set_memory_saving(low);
}

}  // namespace vantle::app
