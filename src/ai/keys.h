#pragma once
// The keys of the AI connections in the credential store, bound to the
// origin of the connection's address and listed in secrets.json.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "util/result.h"

namespace vantle::ai {

// True when a non-empty key is stored for the connection; any failure is false.
bool ai_has_key(platform::Credentials* store, const std::string& id);

// A blank key (after trimming) deletes the stored one; otherwise the key is
// stored bound to the origin of `base_url`, which is then required.
Status ai_set_key(platform::Credentials* store, const std::filesystem::path& profile_dir,
                  const std::string& id, const std::string& key,
                  const std::optional<std::string>& base_url);

}  // namespace vantle::ai
