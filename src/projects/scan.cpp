/*
 * Collects candidate folders and turns them into project records with kind, git branch, GitHub
 * repository and modification time. The scan takes pinned folders first, then walks the roots
 * under one shared entry budget, and adds cloned folders last. A folder whose canonical form was
 * already seen is dropped, so the earliest source wins. Git details are read directly from the
 * files of the git folder, under size limits and without running git. Whatever is missing or
 * unreadable leaves a field empty or a folder out.
 */
#include "projects/scan.h"

#include <algorithm>
#include <array>

#include "records/unicode.h"
#include "util/ascii.h"
#include "util/os.h"
#include "util/os_fs.h"

namespace vantle::projects {
namespace fs = std::filesystem;
namespace {

constexpr std::array<const char*, 4> kProjectMarkers = {"package.json", "Cargo.toml",
                                                        "pyproject.toml", "go.mod"};

// Compared with the lower-cased entry name, so new entries must be in lower case. The whole name
// has to match: "builds" is still walked.
constexpr std::array<std::string_view, 12> kSkippedFolderNames = {"node_modules",
                                                                  "target",
                                                                  "dist",
                                                                  "build",
                                                                  "windows",
                                                                  "program files",
                                                                  "program files (x86)",
                                                                  "programdata",
                                                                  "appdata",
                                                                  "system volume information",
                                                                  "recovery",
                                                                  "perflogs"};

// Strict check that also refuses overlong forms, surrogates and values above 0x10FFFF. n is the
// number of continuation bytes after the lead byte.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence sits at i + n and must lie inside the text: a lone 0xC3 at the
    // end has i + 1 == size and fails.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each length has a smallest value it may encode. The bytes C0 AF decode to 0x2F with n == 1,
    // which is below 0x80, so they are refused.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool exists_followed(const fs::path& p) {
  return os::file_kind(p, true) != os::FileKind::Missing;
}

bool is_regular_followed(const fs::path& p) {
  return os::file_kind(p, true) == os::FileKind::Regular;
}

// A file's canonical form (the file itself need not be a folder).
std::optional<fs::path> canonical_any(const fs::path& p) {
  return os::canonical(p);
}

std::string last_component_text(const fs::path& p) {
  fs::path name = p.filename();
  if (name.empty()) name = p.parent_path().filename();  // "dir/" has an empty file name
  if (name.empty()) return lossy_utf8(os::path_to_utf8(p));
  return lossy_utf8(os::path_to_utf8(name));
}

// An absolute rel stands alone, a relative one is taken from base; git's pointer files may hold
// either form.
fs::path join(const fs::path& base, std::string_view rel) {
  fs::path r = os::path_from_utf8(rel);
  return r.is_absolute() ? r : base / r;
}

// Stops at the first match or after kDotnetEntries entries, so a huge folder costs a bounded
// amount of work; a match beyond that point goes unnoticed.
bool has_dotnet_file(const fs::path& dir) {
  bool found = false;
  std::size_t seen = 0;
  os::list_dir(dir, [&](std::string_view n, os::FileKind) {
    if (seen >= kDotnetEntries) return false;
    ++seen;
    auto dot = n.rfind('.');
    // A dot at position 0 starts a hidden name, not an extension, so a file called ".sln" does not
    // count.
    if (dot == std::string_view::npos || dot == 0) return true;
    auto ext = n.substr(dot + 1);
    found = ascii_iequals(ext, "sln") || ascii_iequals(ext, "csproj");
    return !found;
  });
  return found;
}

// Characters a branch name may not hold: controls and white space.
bool is_bad_branch_char(char32_t c) {
  if (c < 0x21 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Accepts .git either as a real folder or as a small text file "gitdir: <path>", the form linked
// worktrees use. For the second form the result is the folder the text points to, once it has been
// confirmed from the other side.
std::optional<fs::path> git_dir_of(const fs::path& canon) {
  fs::path dot_git = canon / ".git";
  if (auto d = canonical_local_dir(dot_git)) return d;
  auto text = read_small_file(dot_git, kSmallFileLimit);
  if (!text) return std::nullopt;
  std::string t = records::trim_unicode(*text);
  constexpr std::string_view kPrefix = "gitdir: ";
  if (t.size() < 8 || t.rfind(kPrefix, 0) != 0) return std::nullopt;
  std::string rest = records::trim_unicode(std::string_view(t).substr(kPrefix.size()));
  auto candidate = canonical_local_dir(join(canon, rest));
  if (!candidate) return std::nullopt;
  // The link must be mutual: the target's gitdir file has to lead back to this very .git, compared
  // in canonical form. Otherwise a leftover .git file could show the details of an unrelated
  // repository.
  auto back = read_small_file(*candidate / "gitdir", kSmallFileLimit);
  if (!back) return std::nullopt;
  fs::path back_path = join(*candidate, records::trim_unicode(*back));
  // Tested before canonicalising, so a network-style path is dropped without being accessed.
  if (!is_local_disk_path(back_path)) return std::nullopt;
  auto back_canon = canonical_any(back_path);
  auto self_canon = canonical_any(dot_git);
  if (!back_canon || !self_canon || *back_canon != *self_canon) return std::nullopt;
  return candidate;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return records::u32_to_utf8(records::utf8_to_u32(bytes));
}

bool windows_is_local_disk_path(std::string_view p) {
  // The verbatim prefix is four characters long, so "\\?\C:\x" is judged as "C:\x", while
  // "\\?\UNC\host" fails because its second remaining character is not a colon.
  if (p.rfind("\\\\?\\", 0) == 0) p.remove_prefix(4);
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return p.size() >= 3 && alpha(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

bool is_local_disk_path(const fs::path& path) {
#ifdef _WIN32
  return windows_is_local_disk_path(os::path_to_utf8(path));
#else
  const std::string& s = path.native();
  return !s.empty() && s[0] == '/' && !(s.size() >= 2 && s[1] == '/');
#endif
}

std::optional<fs::path> canonical_local_dir(const fs::path& path) {
  if (!is_local_disk_path(path)) return std::nullopt;
  if (os::file_kind(path, false) != os::FileKind::Directory) return std::nullopt;
  auto canon = canonical_any(path);
  // Only the last component was tested for being a link. Links higher up are resolved here, so the
  // result has to pass the local check again.
  if (!canon || !is_local_disk_path(*canon)) return std::nullopt;
  return canon;
}

// Gives the whole text or nothing, never a cut-off part. Links, folders, files over the limit and
// invalid UTF-8 all yield nothing.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  const os::FileKind kind = os::file_kind(path, false);
  if (kind == os::FileKind::Missing || kind == os::FileKind::Directory ||
      kind == os::FileKind::Link)
    return std::nullopt;
  int fd = os::open_read_no_follow(path);
  if (fd < 0) return std::nullopt;
  std::string data;
  // Room for one byte beyond the limit tells a full file from one that is too long: with a limit
  // of 4096, got stays at 4096 for an exact fit and reaches 4097 for anything longer, which is
  // refused below.
  data.resize(limit + 1);
  std::size_t got = 0;
  while (got < limit + 1) {
    std::int64_t r = os::read_some(fd, data.data() + got, limit + 1 - got);
    if (r <= 0) {
      if (r < 0) got = limit + 1;  // unreadable: refuse below
      break;
    }
    got += std::size_t(r);
  }
  os::close_file(fd);
  if (got > limit) return std::nullopt;
  data.resize(got);
  if (!is_valid_utf8(data)) return std::nullopt;
  return data;
}

// .git may be a folder or a file, as in a linked worktree, so mere existence is enough. The other
// markers must be regular files, so a folder named "go.mod" does not count.
bool is_project_dir(const fs::path& dir) {
  if (exists_followed(dir / ".git")) return true;
  return std::any_of(kProjectMarkers.begin(), kProjectMarkers.end(),
                     [&](const char* m) { return is_regular_followed(dir / m); });
}

// The first match decides, so the order matters: a Tauri project commonly has package.json as well
// and would be reported as Node if that were tested first.
std::string project_kind(const fs::path& dir) {
  auto has = [&](const char* n) { return exists_followed(dir / n); };
  if (has("src-tauri")) return "Tauri";
  if (has("next.config.js") || has("next.config.mjs") || has("next.config.ts")) return "Next.js";
  if (has("Cargo.toml")) return "Rust";
  if (has("package.json")) return "Node";
  if (has("pyproject.toml") || has("requirements.txt")) return "Python";
  if (has("go.mod")) return "Go";
  if (has_dotnet_file(dir)) return ".NET";
  // Also the answer for a folder without any marker, which a pinned or cloned folder can be.
  return "git";
}

// Looks at the entries of dir but does not test dir itself; depth 1 covers the direct children
// only. A folder recognised as a project is not entered, so projects nested inside it are not
// listed. Budget and candidates are shared by the recursion, which makes their limits hold across
// levels and roots.
void walk_for_projects(const fs::path& dir, unsigned depth, std::size_t& budget,
                       std::vector<fs::path>& candidates) {
  os::list_dir(dir, [&](std::string_view raw, os::FileKind kind) {
    // When a nested call runs into a limit, its caller stops by this same test at its next entry.
    if (budget == 0 || candidates.size() >= kMaxCandidates) return false;
    // Charged before the name is filtered, so files and skipped folders use up the budget too.
    --budget;
    bool ascii = std::all_of(raw.begin(), raw.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lower = ascii ? ascii_lower(raw) : records::lower_full(lossy_utf8(raw));
    if (lower.empty() || lower[0] == '.' || lower[0] == '$') return true;
    if (std::find(kSkippedFolderNames.begin(), kSkippedFolderNames.end(), lower) !=
        kSkippedFolderNames.end())
      return true;
    // Files, and links that are never followed.
    if (kind != os::FileKind::Directory) return true;
    // Built from the raw name; the lower-cased or repaired text might not name the real entry.
    fs::path entry = dir / os::path_from_utf8(raw);
    if (is_project_dir(entry)) {
      candidates.push_back(std::move(entry));
    } else if (depth > 1) {
      walk_for_projects(entry, depth - 1, budget, candidates);
    }
    return true;
  });
}

std::optional<std::string> branch_from_head(std::string_view head_text) {
  std::string head = records::trim_unicode(head_text);
  constexpr std::string_view kRef = "ref: refs/heads/";
  if (head.size() >= kRef.size() && head.rfind(kRef, 0) == 0) {
    // Slashes after the prefix belong to the name: "ref: refs/heads/feature/x" gives "feature/x".
    // The limit of 256 counts bytes, not characters.
    std::string name = head.substr(kRef.size());
    if (name.empty() || name.size() > 256) return std::nullopt;
    for (char32_t c : records::utf8_to_u32(name))
      if (is_bad_branch_char(c)) return std::nullopt;
    return name;
  }
  // 40 and 64 hex digits are the lengths of SHA-1 and SHA-256 commit ids; other text is not taken
  // for a commit.
  if ((head.size() == 40 || head.size() == 64) && is_hex(head)) return head.substr(0, 7);
  return std::nullopt;
}

// Reads line by line, remembering whether the current section is the origin remote, and returns
// the first url found there. The section word and the key ignore case, but the name "origin" must
// match exactly.
std::optional<std::string> origin_url(std::string_view config) {
  bool in_origin = false;
  while (!config.empty()) {
    auto nl = config.find('\n');
    std::string_view raw = config.substr(0, nl);
    config = nl == std::string_view::npos ? std::string_view{} : config.substr(nl + 1);
    std::string line = records::trim_unicode(raw);
    if (!line.empty() && line[0] == '[') {
      auto close = line.find(']');
      if (close == std::string::npos) {
        in_origin = false;
        continue;
      }
      std::string header = records::trim_unicode(std::string_view(line).substr(1, close - 1));
      // The dotted spelling [remote.origin] has no white space to split at, so it is recognised
      // before the split below.
      if (header.size() == 13 && ascii_iequals(header, "remote.origin")) {
        in_origin = true;
        continue;
      }
      auto ws =
          std::find_if(header.begin(), header.end(), [](char c) { return is_ascii_space(c); });
      if (ws == header.end()) {
        in_origin = false;
        continue;
      }
      std::string_view word(header.data(), std::size_t(ws - header.begin()));
      std::string rest = records::trim_unicode(std::string_view(header).substr(word.size()));
      // For [remote "origin"] the word is remote and the rest still carries its quotes, hence the
      // quoted comparison. Any other section switches the flag off.
      in_origin = ascii_iequals(word, "remote") && rest == "\"origin\"";
      continue;
    }
    if (!in_origin) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The whole key is compared, so "pushurl" is passed over.
    if (!ascii_iequals(trim_ascii(std::string_view(line).substr(0, eq)), "url")) continue;
    std::string_view value = std::string_view(line).substr(eq + 1);
    while (!value.empty() && is_ascii_space(value.front())) value.remove_prefix(1);
    // Inside quotes "#" and ";" are part of the value. A missing closing quote ends the search
    // with nothing.
    if (!value.empty() && value.front() == '"') {
      auto end = value.find('"', 1);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(value.substr(1, end - 1));
    }
    // Unquoted, the value ends where a comment begins: "a/b # old" becomes "a/b" once the trailing
    // space is removed.
    auto comment = value.find_first_of("#;");
    value = value.substr(0, comment);
    while (!value.empty() && is_ascii_space(value.back())) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> repository_from_url(std::string_view url) {
  std::string_view path;
  if (auto sep = url.find("://"); sep != std::string_view::npos) {
    std::string scheme = ascii_lower(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    // The host follows the last "@", so a login that looks like a host name is not mistaken for
    // the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority = authority.substr(at + 1);
    std::string host = ascii_lower(authority);
    std::string gh(GITHUB_HOST), ssh_host(GITHUB_SSH_HOST);
    // A port is accepted only where listed here. The separate SSH host must be given with ":443";
    // without it the URL is refused.
    bool ok = (scheme == "https" && (host == gh || host == gh + ":443")) ||
              (scheme == "ssh" && (host == gh || host == gh + ":22" || host == ssh_host + ":443"));
    if (!ok) return std::nullopt;
    path = rest.substr(slash + 1);
  } else {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || !ascii_iequals(url.substr(0, colon), GITHUB_SSH_LOGIN))
      return std::nullopt;
    path = url.substr(colon + 1);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are already gone at this point, so "n.git/" loses its suffix as well.
  if (path.size() >= 4 && path.substr(path.size() - 4) == ".git") path.remove_suffix(4);
  if (!parse_repository_name(path)) return std::nullopt;
  return std::string(path);
}

std::optional<std::pair<std::string, std::string>> parse_repository_name(std::string_view text) {
  // Splits at the first slash. A further one ends up in name, where it is not an allowed
  // character, so "a/b/c" is refused.
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = text.substr(0, slash), name = text.substr(slash + 1);
  auto alnum = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  // A leading "." or "-" would make the clone folder a hidden one (".git" turns the
  // chosen folder into a repository) or an option to the tools that get the name.
  auto leading_ok = [](std::string_view part) { return part[0] != '.' && part[0] != '-'; };
  // The test for empty must come first, because leading_ok reads the first character.
  if (owner.empty() || owner.size() > 100 || !leading_ok(owner)) return std::nullopt;
  if (!std::all_of(owner.begin(), owner.end(), [&](char c) { return alnum(c) || c == '-'; }))
    return std::nullopt;
  if (name.empty() || name.size() > 100 || !leading_ok(name)) return std::nullopt;
  if (!std::all_of(name.begin(), name.end(),
                   [&](char c) { return alnum(c) || c == '-' || c == '_' || c == '.'; }))
    return std::nullopt;
  return std::pair{std::string(owner), std::string(name)};
}

std::optional<std::int64_t> modified_ms(const fs::path& path) {
  return os::modified_ms(path);
}

// Call it with the same seen list for a whole scan: the canonical folder is added there and a
// repeat yields nothing. Name, path and kind come from the path as reached, git details from the
// canonical folder.
std::optional<Project> build_project(std::vector<fs::path>& seen, const fs::path& path) {
  auto canon = canonical_local_dir(path);
  if (!canon) return std::nullopt;
  if (std::find(seen.begin(), seen.end(), *canon) != seen.end()) return std::nullopt;
  seen.push_back(*canon);

  Project p;
  p.name = last_component_text(path);
  p.path = lossy_utf8(os::path_to_utf8(path));
  p.canonical = *canon;
  auto git_dir = git_dir_of(*canon);
  p.lang = project_kind(path);
  if (git_dir) {
    if (auto head = read_small_file(*git_dir / "HEAD", kSmallFileLimit))
      p.branch = branch_from_head(*head);
    std::optional<fs::path> config_dir = git_dir;
    // A linked worktree has its own HEAD but shares the config of the main repository, which
    // commondir names, often as "../..". If that file exists but cannot be used, no config is read
    // and the repository stays empty.
    if (exists_followed(*git_dir / "commondir")) {
      config_dir.reset();
      if (auto common = read_small_file(*git_dir / "commondir", kSmallFileLimit))
        config_dir = canonical_local_dir(join(*git_dir, records::trim_unicode(*common)));
    }
    if (config_dir)
      if (auto config = read_small_file(*config_dir / "config", kGitConfigLimit))
        if (auto url = origin_url(*config)) p.githubRepository = repository_from_url(*url);
  }
  std::optional<std::int64_t> modified;
  // Git rewrites index when files are staged, so its time follows the work more closely than that
  // of the folder, which serves as the fallback. With neither readable the value is 0.
  if (git_dir) modified = modified_ms(*git_dir / "index");
  if (!modified) modified = modified_ms(path);
  p.modified = modified.value_or(0);
  return p;
}

std::vector<Project> scan_projects(const ProjectScanSettings& settings) {
  std::vector<fs::path> candidates;
  // Pinned folders count towards kMaxCandidates: 300 of them leave no room for the walk.
  std::size_t pinned = std::min(kMaxCandidates, settings.pinnedFolders.size());
  for (std::size_t i = 0; i < pinned; ++i)
    candidates.push_back(os::path_from_utf8(settings.pinnedFolders[i]));
  // One budget serves all roots in order, so a large early root can use up the 12000 entries and
  // leave later roots unvisited.
  std::size_t budget = kEntryBudget;
  std::size_t roots = std::min(kMaxRoots, settings.roots.size());
  for (std::size_t i = 0; i < roots; ++i) {
    if (candidates.size() >= kMaxCandidates || budget == 0) break;
    fs::path root = os::path_from_utf8(settings.roots[i]);
    if (!canonical_local_dir(root)) continue;
    // Unlike a project met during the walk, a root that is itself a project is still searched for
    // others inside it.
    if (is_project_dir(root)) candidates.push_back(root);
    walk_for_projects(root, settings.depth, budget, candidates);
  }
  std::vector<fs::path> seen;
  std::vector<Project> out;
  for (const auto& c : candidates)
    if (auto p = build_project(seen, c)) out.push_back(std::move(*p));
  // Cloned folders are added outside the candidate limit, so a full walk cannot push them out;
  // those already seen are dropped.
  for (const auto& c : settings.clonedFolders)
    if (auto p = build_project(seen, os::path_from_utf8(c))) out.push_back(std::move(*p));
  return out;
}

}  // namespace vantle::projects
