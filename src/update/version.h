#pragma once
// Version texts: the three-part versions of installer file names and the
// semantic versions of the update feed.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
  std::string text() const;  // "1.4.2"
};

// White space trimmed, any number of leading "v", then exactly three decimal
// parts (each may carry one leading "+"). "1.4", "1.4.2.0", "1.4.2-beta": none.
std::optional<Version> parse_version(std::string_view text);

// A release file's name: "Vantle_" + version text + the platform's suffix:
// the Windows installer, or here the archive of the program folder.
inline constexpr std::string_view kWindowsReleaseSuffix = "_x64-setup.exe";
inline constexpr std::string_view kLinuxReleaseSuffix = "_linux-x86_64.tar.gz";
std::string_view release_suffix();

// The version text as written in a release file's name (prefix and suffix
// matched case-sensitively), or none for any other name.
std::optional<std::string> release_version_text(std::string_view file_name,
                                                std::string_view suffix);
// The same with this platform's suffix.
std::optional<std::string> installer_version_text(std::string_view file_name);

// A semantic version as the feed gives it ("1.5.0", "v2.0.0-rc.1+abc").
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // metadata; never affects order
};
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order: a pre-release sorts before its release; numeric
// identifiers compare as numbers and before alphanumeric ones.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace vantle::update
