/*
 * Records the foreground window as the paste target, and answers a screenshot request with events
 * only: a cancel, then an error text.
 */
#include "app/stub_shots.h"

#include "app/app_state.h"
#include "util/tr.h"

namespace vantle::app {

void remember_paste_target(AppState& st) {
  auto* desktop = st.platform.desktop;
  if (!desktop) return;
  auto fg = desktop->foreground_window();
  if (!fg) return;
  auto bar = st.bar_window.load();
  // The bar itself is skipped, so the previous target stays.
  if (bar != 0 && fg->window == bar) return;
  std::lock_guard lk(st.paste_target.mu);
  st.paste_target.value = *fg;
}

void start_snipping_tool(AppState& st) {
  st.emit("shot-cancelled", nullptr);
  st.emit("vantle-error", tr("Снимки экрана пока недоступны", "Screenshots are not available yet"));
}

}  // namespace vantle::app
