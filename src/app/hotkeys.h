#pragma once
// The global shortcuts: the core's own (show the bar, quick task) and those
// the modules declare, registered in the order of their settings keys.
#include <string>
#include <vector>

#include "config/config.h"
#include "host/module.h"
#include "util/result.h"

namespace vantle::app {

struct AppState;

// The core's two shortcuts; they act on the press only.
std::vector<host::Shortcut> core_shortcuts(AppState& st, const config::Config& c);

// Unregisters every shortcut, then registers the core's and the modules'
// shortcuts of `c` in the order of their keys (hotkeyToggle,
// hotkeyScreenshot, hotkeyTask, voiceHotkey, then any other) and replaces
// RegisteredHotkeys whole. A blank accelerator is skipped. Errors are
// joined by "; ".
Status register_hotkeys(AppState& st, const config::Config& c, const host::ModuleList& mods);
// The same with the program's modules.
Status register_hotkeys(AppState& st, const config::Config& c);

// Remembers the window the user works in as the paste target (the screenshots
// module decides which window that is).
void remember_paste_target(AppState& st);

// When the bar holds the keyboard focus, hands it back to the remembered
// window, or, when that one is gone, lets the desktop choose.
void return_focus(AppState& st);

}  // namespace vantle::app
