#pragma once
// Everything done with GitHub goes through its command-line client `gh`:
// signing in, listing repositories and cloning. No token is ever stored.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::projects {

using EnvGet = std::function<std::optional<std::string>(const std::string&)>;
using IsFile = std::function<bool(const std::string&)>;
EnvGet process_env_get();

// Windows form: PATH split at ";" (quotes allowed), absolute entries joined
// with gh.exe, then ProgramFiles and ProgramFiles(x86) + "GitHub CLI\gh.exe".
std::optional<std::string> windows_find_gh(const EnvGet& env, const IsFile& is_file);
// Here: absolute PATH entries joined with "gh", an executable regular file.
std::optional<std::string> find_gh(const EnvGet& env = process_env_get());
std::string gh_missing_error();

// The prepared process: update notices off.
platform::SpawnSpec gh_base_command(const std::string& gh);
// Non-interactive: no window, no prompt, no terminal, no credential dialog.
platform::SpawnSpec gh_command(const std::string& gh);
// The clone: non-interactive and without the inherited git repository variables.
platform::SpawnSpec gh_clone_command(const std::string& gh, const std::string& url,
                                     const std::string& target);
extern const std::vector<std::string> STRIPPED_GIT_VARIABLES;

struct GitHubRepository {
  std::string repository;
  bool priv = false;
  bool archived = false;
  std::optional<std::string> defaultBranch;
};

// The client's catalog output: JSON values separated by white space, each an
// object or a [repository, private, archived, defaultBranch] array.
Result<std::vector<GitHubRepository>> parse_catalog_output(std::string_view out);
ordered_json catalog_ready_json(const std::vector<GitHubRepository>& repos);

struct GitHubOptions {
  std::chrono::milliseconds catalog_limit{45000};
  std::chrono::milliseconds status_limit{45000};
  EnvGet env = process_env_get();
};

Result<ordered_json> github_catalog(platform::Processes& procs, const GitHubOptions& opt);
Status github_sign_in(platform::Processes& procs, const GitHubOptions& opt);

// "https://" GITHUB_HOST "/" repository, for a valid name.
Result<std::string> repository_page_url(std::string_view repository);
// Reserved device names and names ending in "." cannot be folder names on Windows.
bool clone_folder_name_allowed(std::string_view name);

}  // namespace vantle::projects

namespace vantle::projects {

// Asks for the parent folder, makes <parent>/<name>, clones into it through
// the client and records the folder through `record`. nullopt: cancelled.
Result<std::optional<std::string>> clone_github_repository(
    const platform::Platform& p, const GitHubOptions& opt, const std::string& repository,
    const std::function<void(const std::string&)>& record);

}  // namespace vantle::projects
