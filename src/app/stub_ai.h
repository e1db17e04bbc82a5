#pragma once
// Stand-in for the AI key storage until the AI subsystem lands.
#include <optional>
#include <string>

#include "util/result.h"

namespace vantle::app {

struct AppState;

bool ai_has_key(AppState& st, const std::string& id);
Status ai_set_key(AppState& st, const std::string& id, const std::string& key, const std::optional<std::string>& base_url);
// "scheme://host[:port]" of an https address (http only to this PC).
Result<std::string> key_service_origin(const std::string& base_url);

}  // namespace vantle::app
