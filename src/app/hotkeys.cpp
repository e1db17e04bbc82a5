#include "app/hotkeys.h"

#include "app/app_state.h"
#include "app/bar.h"
#include "shots/module.h"
#include "app/stub_voice.h"

namespace vantle::app {

void remember_paste_target(AppState& st) {
  shots::remember_paste_target(st.platform.desktop, st.bar_window, [&st](std::optional<platform::WindowRef> t) {
    std::lock_guard lk(st.paste_target.mu);
    st.paste_target.value = std::move(t);
  });
}

void on_global_shortcut(AppState& st, const std::string& accel, bool pressed) {
  bool voice, toggle, screenshot, task;
  {
    std::lock_guard lk(st.hotkeys.mu);
    voice = st.hotkeys.value.voice == accel;
  }
  if (voice) {
    if (pressed)
      voice_start_recording(st);
    else
      voice_stop_recording(st);
    return;
  }
  // The other keys act on the press only.
  if (!pressed) return;
  {
    std::lock_guard lk(st.hotkeys.mu);
    const auto& h = st.hotkeys.value;
    toggle = h.toggle == accel;
    screenshot = h.screenshot == accel;
    task = h.task == accel;
  }
  if (toggle || task) {
    remember_paste_target(st);
    if (st.platform.window) {
      place_bar(st, config_snapshot(st).monitor == "cursor");
      st.platform.window->focus();
    }
    st.emit(task ? "task-quick-add" : "vantle-toggle", nullptr);
  }
  if (screenshot) shots::start_snipping_tool();
}

}  // namespace vantle::app
