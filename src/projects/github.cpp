/*
 * Runs the GitHub command-line client to list repositories, sign in and clone. Each operation
 * looks for gh afresh, builds its command from a common base, and judges the outcome by exit
 * status and, for the listing, by the output too. The listing is read as a stream of JSON values,
 * sign-in opens a console and then asks the client whether it worked, and cloning creates the
 * target folder before the client starts. The caller's `record` callback gets the cloned folder
 * only after the clone has succeeded and the folder has been resolved.
 */
#include "projects/github.h"

#include <cerrno>

#include "platform/words.h"
#include "projects/scan.h"
#include "projects/shell.h"
#include "util/os.h"
#include "util/os_fs.h"
#include "util/tr.h"

namespace vantle::projects {
namespace fs = std::filesystem;
namespace {

// `.[]` emits each repository as its own object, not as one array, which is why
// parse_catalog_output reads a stream. The keys must stay the same as those read_entry looks up.
constexpr std::string_view kCatalogFilter =
    ".[] | {repository: .full_name, private, archived, defaultBranch: .default_branch}";
// With --paginate the client fetches further pages, so 100 is the page size and not a cap. The
// sort puts the latest pushes first, and that order is kept in the result.
constexpr std::string_view kCatalogEndpoint = "user/repos?per_page=100&sort=pushed";

std::string load_error() {
  return tr("Не удалось загрузить репозитории GitHub. Проверь подключение и доступ к GitHub.",
            "Could not load GitHub repositories. Check your connection and GitHub access.");
}

std::string sign_in_error() {
  return tr("Вход в GitHub не завершён", "GitHub sign-in did not finish");
}

// Exactly the whitespace JSON allows; std::isspace accepts more and depends on the locale.
bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the object or array starting at `begin`, or npos when it never closes.
std::size_t value_end(std::string_view s, std::size_t begin) {
  // One counter serves both bracket kinds, so `{]` counts as closed here and is left for the
  // strict parser to refuse. Brackets inside strings are ignored: `{"a":"}"}` ends at 9, after the
  // last brace, not at the one in the string.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = begin; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// Takes an object with named fields or an array in the order repository, private, archived,
// defaultBranch. A missing or null branch leaves the optional empty; a branch of another type
// fails the entry. The short error texts name the bad field, but parse_catalog_output replaces
// them with its own message.
Result<GitHubRepository> read_entry(const json& v) {
  GitHubRepository r;
  if (v.is_object()) {
    if (!v.contains("repository") || !v["repository"].is_string()) return fail("repository");
    if (!v.contains("private") || !v["private"].is_boolean()) return fail("private");
    if (!v.contains("archived") || !v["archived"].is_boolean()) return fail("archived");
    r.repository = v["repository"].get<std::string>();
    r.priv = v["private"].get<bool>();
    r.archived = v["archived"].get<bool>();
    if (auto it = v.find("defaultBranch"); it != v.end() && !it->is_null()) {
      if (!it->is_string()) return fail("defaultBranch");
      r.defaultBranch = it->get<std::string>();
    }
    return r;
  }
  // The branch may be left out: `["o/r", true, false]` is a private repository that is not
  // archived and has no known branch.
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    if (!v[0].is_string() || !v[1].is_boolean() || !v[2].is_boolean()) return fail("fields");
    r.repository = v[0].get<std::string>();
    r.priv = v[1].get<bool>();
    r.archived = v[2].get<bool>();
    if (v.size() == 4 && !v[3].is_null()) {
      if (!v[3].is_string()) return fail("defaultBranch");
      r.defaultBranch = v[3].get<std::string>();
    }
    return r;
  }
  return fail("shape");
}

// A variable set to an empty string counts as not set.
bool token_set(const EnvGet& env) {
  for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN"})
    if (auto v = env(name); v && !v->empty()) return true;
  return false;
}

}  // namespace

EnvGet process_env_get() {
  return [](const std::string& name) -> std::optional<std::string> {
    return os::get_env(name.c_str());
  };
}

// Tries the PATH entries in order, then the Program Files folders, and returns the first existing
// gh.exe.
std::optional<std::string> windows_find_gh(const EnvGet& env, const IsFile& is_file) {
  // Accepts a drive root such as `C:\` or a start of two slashes. `bin` and `C:bin` are refused,
  // since what they mean depends on the current folder.
  auto absolute = [](std::string_view p) {
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return (p.size() >= 3 && alpha(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) ||
           (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/'));
  };
  auto join = [](std::string base, std::string_view rest) {
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    return base + std::string(rest);
  };
  if (auto path = env("PATH")) {
    std::string entry;
    bool quoted = false;
    // Tests the entry gathered so far and empties it for the next one. The explicit clear matters
    // because a moved-from string has no specified content.
    auto flush = [&]() -> std::optional<std::string> {
      std::string e = std::move(entry);
      entry.clear();
      if (e.empty() || !absolute(e)) return std::nullopt;
      std::string cand = join(e, "gh.exe");
      if (is_file(cand)) return cand;
      return std::nullopt;
    };
    for (char c : *path) {
      // Quotes are dropped from the entry and protect semicolons: `"C:\a;b";C:\c` gives `C:\a;b`
      // and `C:\c`.
      if (c == '"')
        quoted = !quoted;
      else if (c == ';' && !quoted) {
        if (auto hit = flush()) return hit;
      } else
        entry += c;
    }
    // The last entry has no semicolon after it, so it is tested here.
    if (auto hit = flush()) return hit;
  }
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)"}) {
    auto base = env(var);
    if (!base || !absolute(*base)) continue;
    std::string cand = join(join(*base, "GitHub CLI"), "gh.exe");
    if (is_file(cand)) return cand;
  }
  return std::nullopt;
}

std::optional<std::string> find_gh(const EnvGet& env) {
#ifdef _WIN32
  return windows_find_gh(
      env, [](const std::string& p) { return os::is_executable_file(os::path_from_utf8(p)); });
#else
  auto path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    // Without a colon, substr takes all that is left, so the last entry is tested before the loop
    // returns. `/usr/bin::bin` tests `/usr/bin/gh` alone.
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {  // empty and relative entries never count
      std::string cand = os::path_to_utf8(os::path_from_utf8(dir) / "gh");
      if (os::is_executable_file(os::path_from_utf8(cand))) return cand;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
#endif
}

std::string gh_missing_error() {
  return tr("Для этого действия установи GitHub CLI.", "Install GitHub CLI to use this action.");
}

// Holds what hidden and console runs have in common. Prompts are left untouched, because sign-in
// needs them.
platform::SpawnSpec gh_base_command(const std::string& gh) {
  platform::SpawnSpec s;
  s.argv = {gh};
  s.env_set["GH_NO_UPDATE_NOTIFIER"] = "1";
  s.env_set["GH_NO_EXTENSION_UPDATE_NOTIFIER"] = "1";
  return s;
}

// Nobody can answer a question in a hidden process, so gh, git and Git Credential Manager are each
// told not to ask; a prompt could otherwise hold the run until its time limit. GH_FORCE_TTY is
// removed because it makes gh format its output for a terminal even when redirected.
platform::SpawnSpec gh_command(const std::string& gh) {
  platform::SpawnSpec s = gh_base_command(gh);
  s.mode = platform::SpawnMode::Hidden;
  s.env_set["GH_PROMPT_DISABLED"] = "1";
  s.env_set["GIT_TERMINAL_PROMPT"] = "0";
  s.env_set["GCM_INTERACTIVE"] = "never";
  s.env_unset.push_back("GH_FORCE_TTY");
  return s;
}

// Git uses these to point at a particular repository, index, object store or configuration.
// Inherited from a surrounding git process, they could tie the clone to that repository instead of
// the new folder.
const std::vector<std::string> STRIPPED_GIT_VARIABLES = {"GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                         "GIT_COMMON_DIR",
                                                         "GIT_CONFIG",
                                                         "GIT_CONFIG_COUNT",
                                                         "GIT_CONFIG_PARAMETERS",
                                                         "GIT_DIR",
                                                         "GIT_GRAFT_FILE",
                                                         "GIT_IMPLICIT_WORK_TREE",
                                                         "GIT_INDEX_FILE",
                                                         "GIT_OBJECT_DIRECTORY",
                                                         "GIT_PREFIX",
                                                         "GIT_REPLACE_REF_BASE",
                                                         "GIT_SHALLOW_FILE",
                                                         "GIT_WORK_TREE"};

platform::SpawnSpec gh_clone_command(const std::string& gh, const std::string& url,
                                     const std::string& target) {
  platform::SpawnSpec s = gh_command(gh);
  for (const auto& v : STRIPPED_GIT_VARIABLES) s.env_unset.push_back(v);
  for (const char* a : {"repo", "clone"}) s.argv.emplace_back(a);
  s.argv.push_back(url);
  // For a fork, gh would otherwise add the parent repository as a second remote.
  s.argv.emplace_back("--no-upstream");
  s.argv.push_back(target);
  // What follows `--` is passed on to git clone. Naming the remote there overrides a different
  // default name in the user's git configuration.
  for (const char* a : {"--", "--origin=origin", "--no-recurse-submodules"}) s.argv.emplace_back(a);
  return s;
}

// Reads values one after another with optional whitespace between them, so page boundaries do not
// matter. One malformed value fails the whole list; empty output is a valid empty list.
Result<std::vector<GitHubRepository>> parse_catalog_output(std::string_view out) {
  std::vector<GitHubRepository> repos;
  std::size_t i = 0;
  while (true) {
    while (i < out.size() && is_json_space(out[i])) ++i;
    if (i >= out.size()) break;
    if (out[i] != '{' && out[i] != '[') return fail(load_error());
    std::size_t end = value_end(out, i);
    if (end == std::string_view::npos) return fail(load_error());
    auto v = parse_json_strict(out.substr(i, end - i));  // refuses repeated keys
    if (!v) return fail(load_error());
    auto entry = read_entry(*v);
    if (!entry) return fail(load_error());
    // An entry with the right shape but a name the parser refuses is left out without failing the
    // rest.
    if (parse_repository_name(entry->repository)) repos.push_back(std::move(*entry));
    i = end;
  }
  return repos;
}

ordered_json catalog_ready_json(const std::vector<GitHubRepository>& repos) {
  ordered_json out;
  out["status"] = "ready";
  out["repositories"] = ordered_json::array();
  for (const auto& r : repos) {
    ordered_json o;
    o["repository"] = r.repository;
    o["private"] = r.priv;
    o["archived"] = r.archived;
    // An unknown branch is written as null, so the key is present in each entry.
    o["defaultBranch"] = r.defaultBranch ? ordered_json(*r.defaultBranch) : ordered_json(nullptr);
    out["repositories"].push_back(std::move(o));
  }
  return out;
}

// A missing client and a needed sign-in are returned as statuses, not errors, so the caller can
// offer the next step. Other failures come back as errors.
Result<ordered_json> github_catalog(platform::Processes& procs, const GitHubOptions& opt) {
  auto gh = find_gh(opt.env);
  if (!gh) return ordered_json{{"status", "unavailable"}, {"install", procs.gh_install_command()}};
  platform::SpawnSpec spec = gh_command(*gh);
  for (std::string_view a :
       {std::string_view("api"), std::string_view("--hostname"), GITHUB_HOST,
        std::string_view("--paginate"), std::string_view("--jq"), kCatalogFilter, kCatalogEndpoint})
    spec.argv.emplace_back(a);
  auto run = procs.run(spec, opt.catalog_limit, {});
  if (!run || run->timed_out) return fail(load_error());
  if (run->exit_code != 0) {
    // Two signs are checked because gh exits with 4 when it has no login, while a token the server
    // turns down shows up as HTTP 401 in the error text.
    bool auth = run->exit_code == 4 || lossy_utf8(run->err).find("(HTTP 401)") != std::string::npos;
    if (!auth) return fail(load_error());
    // gh prefers a token from the environment to a stored login, so offering sign-in would not
    // help. The message asks for a restart because a running process keeps the environment it
    // started with.
    if (token_set(opt.env))
      return fail(
          tr("GitHub отклонил токен из GH_TOKEN или GITHUB_TOKEN. Обнови или удали его и "
             "перезапусти Vantle.",
             "GitHub rejected the token in GH_TOKEN or GITHUB_TOKEN. Update or remove it and "
             "restart Vantle."));
    return ordered_json{{"status", "signInRequired"}};
  }
  auto repos = parse_catalog_output(run->out);
  if (!repos) return fail(repos.error());
  return catalog_ready_json(*repos);
}

Status github_sign_in(platform::Processes& procs, const GitHubOptions& opt) {
  auto gh = find_gh(opt.env);
  if (!gh) return fail(gh_missing_error());
  // Starts from the base command because gh_command would hide the window and turn prompts off.
  platform::SpawnSpec spec = gh_base_command(*gh);
  spec.mode = platform::SpawnMode::NewConsole;
  spec.env_unset.push_back(
      "GH_PROMPT_DISABLED");  // it may ask the user questions in its own console
  for (std::string_view a :
       {std::string_view("auth"), std::string_view("login"), std::string_view("--hostname"),
        GITHUB_HOST, std::string_view("--web"), std::string_view("--skip-ssh-key")})
    spec.argv.emplace_back(a);
  // The console has no time limit: the user signs in at their own pace.
  auto console = procs.run(spec, std::chrono::hours(24 * 365), {});
  if (!console || console->timed_out) return fail(sign_in_error());
  // A terminal's exit status is its own, not the client's: ask the client.
  platform::SpawnSpec status = gh_command(*gh);
  for (std::string_view a : {std::string_view("auth"), std::string_view("status"),
                             std::string_view("--hostname"), GITHUB_HOST})
    status.argv.emplace_back(a);
  auto check = procs.run(status, opt.status_limit, {});
  // This check decides the result, so a user who closes the console early still counts as signed
  // in if an earlier login is valid.
  if (!check || check->timed_out || check->exit_code != 0) return fail(sign_in_error());
  return {};
}

// The name goes into the URL without escaping, so it has to pass the parser first.
Result<std::string> repository_page_url(std::string_view repository) {
  if (!parse_repository_name(repository))
    return fail(tr("Неверное имя репозитория GitHub", "Invalid GitHub repository name"));
  return "https://" + std::string(GITHUB_HOST) + "/" + std::string(repository);
}

// Refuses Windows device names whatever the extension or case: `con.txt` has the stem `con` and
// `COM7` becomes `com7`, while `console` and `com10` pass. A trailing dot is refused because
// Windows strips it. The empty test must come first, as back() on an empty view is undefined.
bool clone_folder_name_allowed(std::string_view name) {
  if (name.empty() || name.back() == '.') return false;
  std::string stem(name.substr(0, name.find('.')));
  // The cast is needed because tolower is undefined for negative values, which a plain char can
  // hold.
  for (auto& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return false;
  if (stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
      stem[3] >= '0' && stem[3] <= '9')
    return false;
  return true;
}

// Gives the cloned folder, an empty optional when the user cancels the picker, or an error. The
// checks and the picker come before make_dir, so stopping at any of them leaves the disk
// untouched.
Result<std::optional<std::string>> clone_github_repository(
    const platform::Platform& p, const GitHubOptions& opt, const std::string& repository,
    const std::function<void(const std::string&)>& record) {
  std::string url = VANTLE_TRY(repository_page_url(repository));
  auto gh = find_gh(opt.env);
  if (!gh) return fail(gh_missing_error());
  if (!p.app || !p.processes) return fail(gh_missing_error());
  auto picked = p.app->pick_folder(
      tr("Куда клонировать репозиторий GitHub", "Where to clone the GitHub repository"));
  if (!picked) return fail(picked.error());
  if (!*picked) return std::optional<std::string>{};
  auto parent = canonical_local_dir(os::path_from_utf8(**picked));
  if (!parent) return fail(platform::word(platform::Word::ChooseLocalFolder));

  // Can be dereferenced unchecked because repository_page_url has already parsed the same name
  // successfully.
  std::string name = parse_repository_name(repository)->second;
  fs::path target = *parent / name;
  if (!clone_folder_name_allowed(name)) return fail(platform::word(platform::Word::BadFolderName));
  // Creating the folder doubles as the test for an existing one, with no gap between check and
  // use. It also means the cleanup below acts on a folder made by this call. Git accepts an
  // existing target as long as it is empty.
  if (const int err = os::make_dir(target); err != 0) {
    if (err == EEXIST)
      return fail(
          tr("Папка с таким именем уже существует. Выбери другую папку для клонирования.",
             "A folder with this name already exists. Choose another location to clone into."));
    return fail(
        tr("Не удалось создать папку для клонирования", "Could not create the clone directory"));
  }
  auto run = p.processes->run(gh_clone_command(*gh, url, display_path(target)),
                              std::chrono::hours(24 * 365), {});
  if (!run || run->timed_out || run->exit_code != 0) {
    os::remove_empty_dir(target);  // only when empty; whatever the client left stays
    return fail(tr(
        "Не удалось клонировать репозиторий. Проверь, что установлены Git и GitHub CLI и есть "
        "доступ к "
        "репозиторию.",
        "Could not clone the repository. Check that Git and GitHub CLI are installed and you have "
        "repository access."));
  }
  // Resolved again after the clone, so a folder that has since vanished is reported as an error
  // and not recorded.
  auto cloned = canonical_local_dir(target);
  if (!cloned)
    return fail(tr("Клонированная папка недоступна", "The cloned folder is unavailable"));
  std::string folder = display_path(*cloned);
  record(folder);
  return std::optional<std::string>(folder);
}

}  // namespace vantle::projects
