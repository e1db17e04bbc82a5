#include "projects/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "projects_test_util.h"
#include "util/os.h"
#include "util/os_fs.h"

namespace vantle::projects {
namespace {
namespace fs = std::filesystem;
using test::git;
using test::make_repo;
using test::touch;

const Project* find(const std::vector<Project>& list, const std::string& name) {
  auto it =
      std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.name == name; });
  return it == list.end() ? nullptr : &*it;
}

std::vector<std::string> names(const std::vector<Project>& list) {
  std::vector<std::string> out;
  for (auto& p : list) out.push_back(p.name);
  std::sort(out.begin(), out.end());
  return out;
}

ProjectScanSettings roots(std::vector<std::string> r, unsigned depth = 2) {
  ProjectScanSettings s;
  s.roots = std::move(r);
  s.depth = depth;
  return s;
}

TEST(ProjectScan, KindsByFirstMatchingMarker) {
  test::TempDir t;
  struct Case {
    std::string folder;
    std::vector<std::string> files;
    std::string lang;
  };
  std::vector<Case> cases = {
      {"tauri", {"package.json", "src-tauri/tauri.conf.json"}, "Tauri"},
      {"next", {"package.json", "next.config.mjs"}, "Next.js"},
      {"rust", {"Cargo.toml", "package.json"}, "Rust"},
      {"node", {"package.json"}, "Node"},
      {"py", {"pyproject.toml"}, "Python"},
      {"reqs", {".git/HEAD", "requirements.txt"}, "Python"},
      {"go", {"go.mod"}, "Go"},
      {"dotnet", {".git/HEAD", "App.CSPROJ"}, ".NET"},
      {"plain", {".git/HEAD"}, "git"},
  };
  for (auto& c : cases)
    for (auto& f : c.files) touch(t / "root" / c.folder / f);
  auto list = scan_projects(roots({(t / "root").string()}, 1));
  ASSERT_EQ(list.size(), cases.size());
  for (auto& c : cases) {
    auto* p = find(list, c.folder);
    ASSERT_NE(p, nullptr) << c.folder;
    EXPECT_EQ(p->lang, c.lang) << c.folder;
    EXPECT_EQ(p->path, (t / "root" / c.folder).string());
    EXPECT_FALSE(p->branch.has_value()) << "no real git directory: " << c.folder;
  }
  // requirements.txt alone does not make a folder a project.
  touch(t / "root2" / "onlyreqs" / "requirements.txt");
  EXPECT_TRUE(scan_projects(roots({(t / "root2").string()}, 1)).empty());
}

// Folder names are UTF-8 in the list whatever form the system keeps them in
// (wide strings on Windows); a pinned folder's text comes back as given.
TEST(ProjectScan, NonAsciiFolderNames) {
  test::TempDir t;
  const fs::path root = t / "root";
  const std::vector<std::string> folders = {"Проект", "日本語 app", "café"};
  for (const auto& f : folders) touch(root / vantle::os::path_from_utf8(f) / "package.json");
  const fs::path pinned = t.path() / vantle::os::path_from_utf8("Закреплённый");
  touch(pinned / ".git" / "HEAD", "ref: refs/heads/ветка\n");
  ProjectScanSettings s = roots({vantle::os::path_to_utf8(root)}, 1);
  s.pinnedFolders = {vantle::os::path_to_utf8(pinned)};
  auto list = scan_projects(s);
  ASSERT_EQ(list.size(), folders.size() + 1);
  EXPECT_EQ(list[0].name, "Закреплённый");
  EXPECT_EQ(list[0].path, vantle::os::path_to_utf8(pinned));
  EXPECT_EQ(list[0].branch, "ветка");
  for (const auto& f : folders) {
    auto* p = find(list, f);
    ASSERT_NE(p, nullptr) << f;
    EXPECT_EQ(p->lang, "Node");
    EXPECT_EQ(p->path, vantle::os::path_to_utf8(root / vantle::os::path_from_utf8(f)));
    EXPECT_EQ(p->canonical, vantle::os::canonical(root / vantle::os::path_from_utf8(f)));
  }
}

TEST(ProjectScan, RealRepositoriesBranchesAndRemotes) {
  test::TempDir t;
  fs::path root = t / "code";
  make_repo(root / "app", "git@github.com:Acme/App.git/");
  make_repo(root / "other", "https://gitlab.com/acme/other.git");
  make_repo(root / "detached", "ssh://git@ssh.github.com:443/acme/detached");
  std::string sha = git(root / "detached", {"rev-parse", "HEAD"});
  git(root / "detached", {"checkout", "-q", "--detach"});
  make_repo(root / "feature");
  git(root / "feature", {"checkout", "-q", "-b", "feature/x"});
  make_repo(root / "tagged");
  git(root / "tagged", {"tag", "v1"});
  touch(root / "tagged" / ".git" / "HEAD", "ref: refs/tags/v1\n");

  auto list = scan_projects(roots({root.string()}));
  ASSERT_EQ(names(list),
            (std::vector<std::string>{"app", "detached", "feature", "other", "tagged"}));
  EXPECT_EQ(find(list, "app")->branch, "main");
  EXPECT_EQ(find(list, "app")->githubRepository, "Acme/App");  // letter case as written
  EXPECT_EQ(find(list, "app")->lang, "git");
  EXPECT_EQ(find(list, "other")->githubRepository, std::nullopt);
  EXPECT_EQ(find(list, "detached")->branch, sha.substr(0, 7));
  EXPECT_EQ(find(list, "detached")->githubRepository, "acme/detached");
  EXPECT_EQ(find(list, "feature")->branch, "feature/x");
  EXPECT_EQ(find(list, "tagged")->branch, std::nullopt);
  for (auto& p : list) {
    EXPECT_GT(p.modified, 0) << p.name;
    EXPECT_EQ(p.canonical, fs::canonical(root / p.name));
    EXPECT_FALSE(p.pinned);
    EXPECT_EQ(p.lastOpened, 0);
  }
}

TEST(ProjectScan, WorktreeUsesSharedConfigAndOwnIndex) {
  test::TempDir t;
  make_repo(t / "main", "https://github.com/acme/shared.git");
  git(t / "main", {"worktree", "add", "-q", "-b", "wt-branch", (t / "wt").string()});
  // The worktree's index is older than the main one's: its own time must show.
  fs::path wt_git_dir = fs::canonical(t / "main" / ".git" / "worktrees" / "wt");
  test::set_mtime(wt_git_dir / "index", 1000000000);

  ProjectScanSettings s;
  s.pinnedFolders = {(t / "wt").string()};
  auto list = scan_projects(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].branch, "wt-branch");
  EXPECT_EQ(list[0].githubRepository, "acme/shared");
  EXPECT_EQ(list[0].modified, 1000000000LL * 1000);

  // A ".git" file pointing at a git directory that does not point back is not a git directory.
  fs::create_directories(t / "impostor");
  touch(t / "impostor" / ".git", "gitdir: " + wt_git_dir.string() + "\n");
  s.pinnedFolders = {(t / "impostor").string()};
  list = scan_projects(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].lang, "git");
  EXPECT_EQ(list[0].branch, std::nullopt);
  EXPECT_EQ(list[0].githubRepository, std::nullopt);
}

TEST(ProjectScan, IndexBefore1970GivesZero) {
  test::TempDir t;
  make_repo(t / "old");
  test::set_mtime(t / "old" / ".git" / "index", -1000);
  ProjectScanSettings s;
  s.pinnedFolders = {(t / "old").string()};
  auto list = scan_projects(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].modified, 0);
}

TEST(ProjectScan, WalkLimits) {
  test::TempDir t;
  fs::path root = t / "root";
  touch(root / "package.json");  // the root itself is a project and is still walked
  touch(root / "a" / "deep" / "Cargo.toml");
  touch(root / "top" / "go.mod");
  touch(root / "top" / "inner" / "package.json");  // hidden by the project above it
  for (const char* skipped :
       {"Node_Modules", "Program Files", ".cache", "$Recycle.Bin", "target", "build"})
    touch(root / skipped / "p" / "package.json");
  touch(t / "elsewhere" / "linked" / "package.json");
  fs::create_directory_symlink(t / "elsewhere" / "linked", root / "link");

  auto depth1 = scan_projects(roots({root.string()}, 1));
  EXPECT_EQ(names(depth1), (std::vector<std::string>{"root", "top"}));
  auto depth2 = scan_projects(roots({root.string()}, 2));
  EXPECT_EQ(names(depth2), (std::vector<std::string>{"deep", "root", "top"}));
  EXPECT_EQ(depth2.front().name, "root");

  // A link is neither walked nor listed, even when pinned, and neither is a root that is a link.
  ProjectScanSettings s = roots({(t / "rootlink").string()});
  fs::create_directory_symlink(root, t / "rootlink");
  s.pinnedFolders = {(root / "link").string()};
  EXPECT_TRUE(scan_projects(s).empty());
  // Relative and missing roots are ignored.
  EXPECT_TRUE(scan_projects(roots({"root", (t / "missing").string()})).empty());
}

TEST(ProjectScan, SourcesOrderAndDuplicates) {
  test::TempDir t;
  fs::path root = t / "root";
  touch(root / "one" / "package.json");
  touch(t / "pinned" / "go.mod");
  touch(t / "cloned" / "Cargo.toml");
  ProjectScanSettings s = roots({root.string()});
  // The same folder pinned (through a non-normal path) and under the root: listed once, with the
  // pinned text.
  std::string pinned_text = (root / "." / "one").string();
  s.pinnedFolders = {(t / "pinned").string(), pinned_text};
  s.clonedFolders = {(t / "cloned").string(), (root / "one").string()};
  auto list = scan_projects(s);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, (t / "pinned").string());
  EXPECT_EQ(list[1].path, pinned_text);
  EXPECT_EQ(list[1].name, "one");
  EXPECT_EQ(list[2].path, (t / "cloned").string());
}

TEST(ProjectScan, CandidateAndEntryBudgets) {
  test::TempDir t;
  // 300 pinned folders leave no room for the roots; cloned folders are still added.
  ProjectScanSettings s = roots({(t / "root").string()});
  for (int i = 0; i < 301; ++i) {
    fs::path p = t / "pins" / ("p" + std::to_string(i));
    touch(p / "package.json");
    s.pinnedFolders.push_back(p.string());
  }
  touch(t / "root" / "walked" / "package.json");
  touch(t / "cloned" / "package.json");
  s.clonedFolders = {(t / "cloned").string()};
  auto list = scan_projects(s);
  EXPECT_EQ(list.size(), 301u);  // 300 pinned + the cloned one
  EXPECT_EQ(list.back().name, "cloned");
  EXPECT_EQ(find(list, "walked"), nullptr);
  EXPECT_EQ(find(list, "p300"), nullptr);

  // The 12,000 entries read are shared by all roots: a full first root starves the second.
  fs::path big = t / "big";
  fs::create_directories(big);
  for (int i = 0; i < 12000; ++i) touch(big / ("f" + std::to_string(i)));
  touch(t / "second" / "proj" / "package.json");
  auto starved = scan_projects(roots({big.string(), (t / "second").string()}));
  EXPECT_TRUE(starved.empty());
  fs::remove(big / "f0");
  auto fits = scan_projects(roots({big.string(), (t / "second").string()}));
  EXPECT_EQ(names(fits), std::vector<std::string>{"proj"});
}

TEST(ProjectScan, SmallFileCaps) {
  test::TempDir t;
  touch(t / "four", std::string(4096, 'a'));
  touch(t / "over", std::string(4097, 'a'));
  touch(t / "bad", "\xff\xfe");
  EXPECT_EQ(read_small_file(t / "four", 4096)->size(), 4096u);
  EXPECT_FALSE(read_small_file(t / "over", 4096).has_value());
  EXPECT_FALSE(read_small_file(t / "bad", 4096).has_value());
  EXPECT_FALSE(read_small_file(t / "missing", 4096).has_value());
  EXPECT_FALSE(read_small_file(t.path(), 4096).has_value());
  fs::create_symlink(t / "four", t / "link");
  EXPECT_FALSE(read_small_file(t / "link", 4096).has_value());

  // A HEAD or config just over the cap is not read at all; at the cap it is.
  make_repo(t / "r", "https://github.com/acme/r");
  fs::path g = t / "r" / ".git";
  std::string head = "ref: refs/heads/main";
  touch(g / "HEAD", head + std::string(4096 - head.size(), ' '));
  std::string cfg = "[remote \"origin\"]\n\turl = https://github.com/acme/r\n";
  touch(g / "config", cfg + std::string(65536 - cfg.size(), '\n'));
  ProjectScanSettings s;
  s.pinnedFolders = {(t / "r").string()};
  auto list = scan_projects(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].branch, "main");
  EXPECT_EQ(list[0].githubRepository, "acme/r");
  touch(g / "HEAD", head + std::string(4097 - head.size(), ' '));
  touch(g / "config", cfg + std::string(65537 - cfg.size(), '\n'));
  list = scan_projects(s);
  EXPECT_EQ(list[0].branch, std::nullopt);
  EXPECT_EQ(list[0].githubRepository, std::nullopt);
}

TEST(ProjectScan, BranchFromHead) {
  std::string sha40(40, 'a'), sha64 = "ABCDEF" + std::string(58, '0');
  struct Case {
    std::string head;
    std::optional<std::string> branch;
  };
  std::vector<Case> cases = {
      {"ref: refs/heads/main\n", "main"},
      {"ref: refs/heads/feature/x", "feature/x"},
      {"ref: refs/heads/with space", std::nullopt},
      {"ref: refs/heads/nb\u00a0sp", std::nullopt},
      {"ref: refs/heads/", std::nullopt},
      {"ref: refs/heads/" + std::string(257, 'b'), std::nullopt},
      {"ref: refs/heads/" + std::string(256, 'b'), std::string(256, 'b')},
      {"ref: refs/tags/v1", std::nullopt},
      {sha40 + "\n", "aaaaaaa"},
      {sha64, "ABCDEF0"},
      {std::string(39, 'a'), std::nullopt},
      {std::string(40, 'g'), std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(branch_from_head(c.head), c.branch) << c.head;
}

TEST(ProjectScan, OriginUrlInConfig) {
  struct Case {
    std::string config;
    std::optional<std::string> url;
  };
  std::vector<Case> cases = {
      {"[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/a/b.git\n",
       "https://github.com/a/b.git"},
      {"[remote.origin]\r\nurl=git@github.com:a/b\r\n", "git@github.com:a/b"},
      {"[REMOTE.ORIGIN]\nURL = x\n", "x"},
      {"[remote \"upstream\"]\nurl = u\n", std::nullopt},
      {"[remote \"Origin\"]\nurl = u\n", std::nullopt},
      {"[remote \"origin\"]\nfetch = +refs\nurl = \"quoted # kept\" tail\n", "quoted # kept"},
      {"[remote \"origin\"]\nurl = \"unterminated\n", std::nullopt},
      {"[remote \"origin\"]\nurl = plain # comment\n", "plain"},
      {"[remote \"origin\"]\nurl = plain; comment\n", "plain"},
      {"[remote \"origin\"]\n[core]\nurl = other\n", std::nullopt},
      {"[remote \"origin\"\nurl = x\n", std::nullopt},
      {"[remote \"origin\"]\nnoequals\nurl = first\nurl = second\n", "first"},
  };
  for (auto& c : cases) EXPECT_EQ(origin_url(c.config), c.url) << c.config;
}

TEST(ProjectScan, RepositoryFromUrl) {
  struct Case {
    std::string url;
    std::optional<std::string> repo;
  };
  std::vector<Case> cases = {
      {"https://github.com/owner/name.git", "owner/name"},
      {"HTTPS://GitHub.com:443/owner/name", "owner/name"},
      {"https://user:tok@github.com/owner/name/", "owner/name"},
      {"ssh://git@ssh.github.com:443/owner/name", "owner/name"},
      {"ssh://git@github.com:22/owner/name.git", "owner/name"},
      {"ssh://git@github.com/owner/name", "owner/name"},
      {"git@github.com:owner/name.git/", "owner/name"},
      {"GIT@GITHUB.COM:owner/name", "owner/name"},
      {"http://github.com/owner/name", std::nullopt},
      {"git://github.com/owner/name", std::nullopt},
      {"https://gitlab.com/owner/name", std::nullopt},
      {"https://github.com/owner/name/extra", std::nullopt},
      {"https://github.com", std::nullopt},
      {"ssh://git@ssh.github.com/owner/name", std::nullopt},
      {"other@github.com:owner/name", std::nullopt},
      {"owner/name", std::nullopt},
      {"https://github.com/own_er/name", std::nullopt},
      {"https://github.com/owner/.git", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(repository_from_url(c.url), c.repo) << c.url;
}

TEST(ProjectScan, RepositoryNames) {
  struct Case {
    std::string text;
    bool ok;
  };
  std::vector<Case> cases = {
      {"a/b", true},
      {"Acme-1/my_repo.js", true},
      {"a/b/c", false},
      {"a", false},
      {"/b", false},
      {"a/", false},
      {"a/.", false},
      {"a/..", false},
      {"a/...", false},
      {"o/.git", false},
      {"o/.x", false},
      {"o/-x", false},
      {"-o/x", false},
      {".o/x", false},
      {"o/x.", true},
      {"o-/x-", true},
      {"o/x.git", true},
      {"a_b/c", false},
      {"a/b c", false},
      {std::string(100, 'o') + "/" + std::string(100, 'n'), true},
      {"o/" + std::string(101, 'n'), false},
      {std::string(101, 'o') + "/n", false},
  };
  for (auto& c : cases) EXPECT_EQ(parse_repository_name(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(parse_repository_name("Acme/Tool")->second, "Tool");
}

TEST(ProjectScan, LocalDiskPaths) {
  for (auto p : {"C:\\x", "c:/x", "\\\\?\\D:\\x"}) EXPECT_TRUE(windows_is_local_disk_path(p)) << p;
  for (auto p : {"\\\\server\\share", "\\\\?\\UNC\\s\\x", "C:x", "x\\y", "\\\\.\\pipe\\x", ""})
    EXPECT_FALSE(windows_is_local_disk_path(p)) << p;
  EXPECT_TRUE(is_local_disk_path("/home/x"));
  EXPECT_FALSE(is_local_disk_path("//server/share"));
  EXPECT_FALSE(is_local_disk_path("rel/x"));
  test::TempDir t;
  fs::create_directories(t / "d");
  fs::create_directory_symlink(t / "d", t / "l");
  EXPECT_EQ(canonical_local_dir(t / "d" / ".." / "d"), fs::canonical(t / "d"));
  EXPECT_FALSE(canonical_local_dir(t / "l").has_value());
  touch(t / "f");
  EXPECT_FALSE(canonical_local_dir(t / "f").has_value());
}

}  // namespace
}  // namespace vantle::projects
