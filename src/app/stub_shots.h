#pragma once
// Stand-in for the screenshots subsystem's services that the core calls,
// until that subsystem lands.
namespace vantle::app {

struct AppState;

// Remembers the focused window as the paste target, unless it is the bar.
void remember_paste_target(AppState& st);

// Screen capture is not built yet: reports that it was cancelled.
void start_snipping_tool(AppState& st);

}  // namespace vantle::app
