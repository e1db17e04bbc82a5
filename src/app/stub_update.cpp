/*
 * Answers both version queries with nullopt and fails the signature check with a fixed error,
 * ignoring the key and installer.
 */
#include "app/stub_update.h"

namespace vantle::app {

std::optional<LocalBuild> newest_local_build() { return std::nullopt; }

std::optional<std::string> update_status_version() { return std::nullopt; }

Result<std::string> verify_installer_signature(std::string_view, const std::string&) {
  return fail("installer signatures cannot be checked by this build");
}

}  // namespace vantle::app
