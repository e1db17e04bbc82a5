#pragma once
// Stand-in for self-update until that subsystem lands: no update is ever
// found and no installer signature is accepted.
#include <optional>
#include <string>

#include "util/result.h"

namespace vantle::app {

struct LocalBuild {
  std::string version;
};

std::optional<LocalBuild> newest_local_build();
// The version the last feed check found, if any.
std::optional<std::string> update_status_version();
Result<std::string> verify_installer_signature(std::string_view pubkey, const std::string& installer);

}  // namespace vantle::app
