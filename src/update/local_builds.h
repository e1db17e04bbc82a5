#pragma once
// The local builds folder (the setting updateSource), which of its signed
// installers counts as newer than the running program, and the installer
// signature check.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/minisign.h"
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

// The longest signature file read, and the most bytes a legacy ("Ed")
// signature may cover: it signs the bytes themselves, so they are held whole.
inline constexpr std::size_t kMaxSignatureFileBytes = 16 << 10;
inline constexpr std::size_t kMaxLegacySignedBytes = std::size_t(64) << 20;

struct VerifiedInstaller {
  std::string sha256;  // of the bytes as read for the check, lowercase hex
  std::uint64_t size = 0;
};

// Checks "<installer>.sig" against the updater public key (Base64 of a
// minisign key file) and the trusted comment's "file:" and "version:" parts.
// Only regular files are read, the installer a piece at a time: `copy`, when
// given, gets each piece as it is read, so what it keeps is exactly what was
// verified (its failure ends the check with its text).
Result<VerifiedInstaller> verify_installer_signature(
    std::string_view pubkey_text, const std::filesystem::path& installer,
    const std::function<Status(std::string_view)>& copy = {});

// The minisign check of a file on disk, read once a piece at a time (the
// digest, the SHA-256 and `copy` see the same bytes). Failures of the check
// are passed through `wrap`; a read failure is the system's text alone.
Result<VerifiedInstaller> verify_signed_file(
    const MinisignKey& key, const MinisignSignature& sig, const std::filesystem::path& file,
    const std::function<Status(std::string_view)>& copy,
    const std::function<std::string(std::string_view)>& wrap);

// Whether a trusted comment's tab-separated parts include "file:<file>" and
// "version:<version>".
bool trusted_comment_names(std::string_view trusted_comment, std::string_view file,
                           std::string_view version);

}  // namespace vantle::update
