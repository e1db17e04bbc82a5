#pragma once
// Stand-in for the AI subsystem's key storage behind ai_set_key / ai_has_key,
// until that subsystem lands. Built on the configuration's credential entries.
#include <optional>
#include <string>

#include "util/result.h"

namespace vantle::app {

struct AppState;

bool ai_has_key(AppState& st, const std::string& id);
Status ai_set_key(AppState& st, const std::string& id, const std::string& key, const std::optional<std::string>& base_url);

}  // namespace vantle::app
