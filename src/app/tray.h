#pragma once
// The tray icon's three-item menu, in the language of the English flag.
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantle::app {

struct AppState;

std::vector<platform::TrayItem> tray_items();
// Builds the menu and installs its handler (set-up).
void build_tray_menu(AppState& st);
// Replaces the labels after the interface language changed.
void rebuild_tray_menu(AppState& st);
void on_tray_menu(AppState& st, const std::string& id);

}  // namespace vantle::app
