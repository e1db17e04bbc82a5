#pragma once
// The AI settings' commands: a service's model list, the connection test and
// the API key stored bound to the origin of the connection's address.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/ask.h"
#include "ai/chat.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::platform {
class Credentials;
}

namespace vantle::ai {

std::optional<ordered_json> parse_model_row(const json& e, bool anthropic);
// The rows of a model-list answer ({"data": [...]}), sorted by id ignoring case.
ordered_json read_model_list(const json& body, bool anthropic);
Result<ordered_json> list_ai_models(const std::string& kind, const std::string& base,
                                    const std::optional<std::string>& key,
                                    const ChatSettings& settings, long timeout_s = 15);
Result<std::string> test_ai_connection(const LoopEnv& env, const config::AiConnection& c);

bool ai_has_key(platform::Credentials* store, const std::string& id);
Status ai_set_key(platform::Credentials* store, const std::filesystem::path& profile_dir,
                  const std::string& id, const std::string& key,
                  const std::optional<std::string>& base_url);

}  // namespace vantle::ai
