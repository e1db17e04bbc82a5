#pragma once
#include <string>

#include "util/result.h"

namespace vantle::app {

struct AppState;

// The configured editor when it is a light one, else the first detected
// light editor, else the desktop's default handler for the file.
Status open_in_editor(AppState& st, const std::string& editor_setting, const std::string& path);

}  // namespace vantle::app
