#pragma once
// Stand-ins for configuration services the set-up needs before the
// configuration subsystem provides them.
#include <filesystem>
#include <string>

#include "config/config.h"
#include "platform/platform.h"
#include "util/result.h"

namespace vantle::app {

struct AppState;

// VANTLE_DATA_DIR unchanged, else $XDG_DATA_HOME (or ~/.local/share) / identifier.
Result<std::filesystem::path> resolve_data_dir(std::string_view identifier);

// Registers the four shortcuts and replaces RegisteredHotkeys whole; the
// error is the single errors joined by "; ".
Status register_hotkeys(AppState& st, const config::Config& cfg);

Status apply_autostart(platform::Platform& p, bool enabled);

// ASCII white space off both ends.
std::string trim_blank(std::string s);

}  // namespace vantle::app
