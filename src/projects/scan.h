#pragma once
// Finding code projects on disk: pinned folders, a bounded walk of the
// project roots and the folders cloned through the program. The scan only
// reads; whatever it cannot read simply contributes nothing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::projects {

inline constexpr std::string_view GITHUB_HOST = "github.com";
inline constexpr std::string_view GITHUB_SSH_HOST = "ssh.github.com";
inline constexpr std::string_view GITHUB_SSH_LOGIN = "git@github.com";

inline constexpr std::size_t kMaxRoots = 64;
inline constexpr std::size_t kMaxCandidates = 300;
inline constexpr std::size_t kEntryBudget = 12000;
inline constexpr std::size_t kSmallFileLimit = 4096;
inline constexpr std::size_t kGitConfigLimit = 65536;
inline constexpr std::size_t kDotnetEntries = 256;

struct ProjectScanSettings {
  std::vector<std::string> roots;
  std::vector<std::string> pinnedFolders;
  std::vector<std::string> clonedFolders;
  unsigned depth = 1;  // 1..6
  bool operator==(const ProjectScanSettings&) const = default;
};

struct Project {
  std::string name;
  std::string path;  // as reached (pinned/cloned entry or root + walked names); not canonical
  std::string lang;
  std::optional<std::string> branch;
  std::optional<std::string> githubRepository;
  bool pinned = false;
  std::int64_t lastOpened = 0;
  std::int64_t modified = 0;
  std::filesystem::path canonical;  // never serialised
  bool operator==(const Project&) const = default;
};

// --- folder rules ------------------------------------------------------------

// Windows form: an absolute drive path, plain ("C:\") or verbatim ("\\?\C:\").
bool windows_is_local_disk_path(std::string_view path);
// Here: an absolute path that is not a "//" network-style one.
bool is_local_disk_path(const std::filesystem::path& path);
// A real local folder (not a link) in canonical form, or nothing.
std::optional<std::filesystem::path> canonical_local_dir(const std::filesystem::path& path);

// --- scan --------------------------------------------------------------------

std::vector<Project> scan_projects(const ProjectScanSettings& settings);
bool is_project_dir(const std::filesystem::path& dir);
void walk_for_projects(const std::filesystem::path& dir, unsigned depth, std::size_t& budget,
                       std::vector<std::filesystem::path>& candidates);
std::optional<Project> build_project(std::vector<std::filesystem::path>& seen,
                                     const std::filesystem::path& path);
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);
// The kind by the first matching marker ("Tauri", "Next.js", ... "git").
std::string project_kind(const std::filesystem::path& dir);

// --- git details -------------------------------------------------------------

// The branch named by a HEAD file's text (trimmed), or 7 digits of a detached commit.
std::optional<std::string> branch_from_head(std::string_view head);
// The url of [remote "origin"] in a git config text.
std::optional<std::string> origin_url(std::string_view config);
// owner/name of a GitHub remote URL (https, ssh or the short ssh form).
std::optional<std::string> repository_from_url(std::string_view url);
// owner/name with owner [A-Za-z0-9-]{1,100} and name [A-Za-z0-9._-]{1,100}, not "." or "..".
std::optional<std::pair<std::string, std::string>> parse_repository_name(std::string_view text);

// Text of a file name or path with invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Milliseconds since 1970 of a file's last write (links followed): nothing when
// it cannot be read, 0 when it lies before 1970.
std::optional<std::int64_t> modified_ms(const std::filesystem::path& path);

}  // namespace vantle::projects
