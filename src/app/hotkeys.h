#pragma once
// What the four global shortcuts do.
#include <string>

namespace vantle::app {

struct AppState;

// Called by the shortcut service (on the UI thread) for every registered
// shortcut; `accel` is the text it was registered with.
void on_global_shortcut(AppState& st, const std::string& accel, bool pressed);

// Remembers the window the user works in as the paste target (the screenshots
// module decides which window that is).
void remember_paste_target(AppState& st);

}  // namespace vantle::app
