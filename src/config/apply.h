#pragma once
// Applying a changed configuration: checks, global shortcuts, config.json,
// start at login, shared.json, language and tray, then `config-changed`.
#include <string>

#include "config/config.h"
#include "util/result.h"

namespace vantle::app {
struct AppState;
class StateCommands;
}  // namespace vantle::app

namespace vantle::config {

// Validates and applies; the error text is already in the user's language.
Status apply_config(app::AppState& st, Config next);

// Unregisters every shortcut, registers the four of `c` (the voice one only
// while voiceEnabled) and replaces RegisteredHotkeys whole. Errors are joined by "; ".
Status register_hotkeys(app::AppState& st, const Config& c);

// Start at login for installed copies; nothing while VANTLE_DATA_DIR is set
// or for a portable copy. Failures are dropped.
void apply_autostart(app::AppState& st, bool on);

// Synced settings arrived: rebuild the configuration from shared.json and
// apply it without the checks and without rewriting shared.json.
void apply_synced_settings(app::AppState& st);

// Registers `save_config` (runs on the event loop).
void register_config_commands(app::StateCommands& d);

}  // namespace vantle::config
