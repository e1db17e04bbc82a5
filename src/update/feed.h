#pragma once
// The updater: the release manifest of the update feed, the download of the
// offered installer and its minisign check against the updater public key.
//
// Manifest (JSON): {"version": "1.5.0", "notes": "…", "pub_date": "…",
//   "platforms": {"linux-x86_64": {"url": "…", "signature": "…"}}}
// or the same with "url" and "signature" at the top level. "signature" is the
// Base64 of a minisign signature file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/http_get.h"
#include "update/local_builds.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::update {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

struct UpdaterSettings {
  std::string feed_url;
  std::string pubkey;           // Base64 of a minisign public-key file
  std::string running_version;  // semantic version of this program
  std::string target;           // manifest platform key, e.g. "linux-x86_64"
  GetOptions feed_get;          // the manifest is small: a low cap
  GetOptions download_get;
};

// The platform key of this build ("linux-x86_64", "windows-x86_64").
std::string_view platform_key();

// Checks the feed address: a URL that parses, https only.
Result<std::string> feed_address(std::string_view feed_url);

// Reads a manifest; none when its version is not newer than the running one.
Result<std::optional<Release>> read_manifest(const json& doc, const UpdaterSettings& s);

// Fetches and reads the manifest. HTTP 204 means no release.
Result<std::optional<Release>> check_release(const UpdaterSettings& s);

// Downloads the release into `to` (a new file), a piece at a time, telling
// `progress` the bytes so far and the announced length (0 when unknown), then
// checks the file's signature, whose trusted comment must name the address's
// file ("file:") and the offered version ("version:"). A failure removes `to`.
Result<VerifiedInstaller> download_release(
    const UpdaterSettings& s, const Release& r, const std::filesystem::path& to,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress = {});

// How a downloaded installer is started: passive mode, then the program again.
inline constexpr std::string_view kPassiveArgs[] = {"/P", "/R"};

}  // namespace vantle::update
