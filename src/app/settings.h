#pragma once
// Applying a changed configuration: the core's checks and each module's
// checks of its own keys, the global shortcuts, config.json, start at login,
// shared.json, language and tray, each module's apply step, then
// `config-changed`.
#include "config/config.h"
#include "host/module.h"
#include "util/result.h"

namespace vantle::app {

struct AppState;
class StateCommands;

// Validates and applies; the error text is already in the user's language.
Status apply_config(AppState& st, config::Config next, const host::ModuleList& mods);
Status apply_config(AppState& st, config::Config next);

// Start at login for installed copies; nothing while VANTLE_DATA_DIR is set
// or for a portable copy. Failures are dropped.
void apply_autostart(AppState& st, bool on);

// Synced settings arrived: rebuild the configuration from shared.json and
// apply it without the checks and without rewriting shared.json.
void apply_synced_settings(AppState& st, const host::ModuleList& mods);
void apply_synced_settings(AppState& st);

// Registers `save_config` (runs on the event loop).
void register_settings_commands(StateCommands& d, const host::ModuleList& mods);

}  // namespace vantle::app
