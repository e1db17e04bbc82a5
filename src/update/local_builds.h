#pragma once
// The local builds folder (the setting updateSource), which of its signed
// installers counts as newer than the running program, and the installer
// signature check.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/version.h"
#include "util/result.h"

namespace vantle::update {

struct LocalBuild {
  Version version;
  std::filesystem::path path;
};

struct NewestBuild {
  std::string version;
  std::filesystem::path path;
};

// The folder updateSource names, or the parent of the file it names; none
// for an empty setting.
std::optional<std::filesystem::path> builds_folder(std::string_view update_source);

// Every installer in the folder whose name carries a version, oldest first.
std::vector<LocalBuild> list_local_builds(std::string_view update_source);

// Newer than the running version; an equal one only for a copy that the
// installer did not put in place.
bool is_eligible(const Version& build, const Version& running, std::string_view install_kind);

// Running version unreadable -> 0.0.0; "managed" copies have none.
std::optional<NewestBuild> newest_local_build(std::string_view update_source,
                                              std::string_view running_version,
                                              std::string_view install_kind);

// Checks "<installer>.sig" against the updater public key (Base64 of a
// minisign key file) and the trusted comment's "file:" and "version:" parts.
// Answers the installer bytes exactly as verified.
Result<std::string> verify_installer_signature(std::string_view pubkey_text,
                                               const std::filesystem::path& installer);

}  // namespace vantle::update
