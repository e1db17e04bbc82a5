#pragma once
// Starting the real program in a benchmark: its own home, and the page at rest.
#include <map>
#include <string>

#include "e2e/harness.h"

namespace vantle::bench {

// The user's home as the program sees it: the same for every start that
// shares `home`, as for a user.
inline std::map<std::string, std::string> home_env(const e2e::Session& s,
                                                   const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  auto env = s.env(home);
  std::map<std::string, std::string> out;
  for (const char* k :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
    out[k] = env[k];
  return out;
}

}  // namespace vantle::bench
