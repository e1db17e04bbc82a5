/*
 * Checks the GitHub side of the projects module: finding the gh program, reading the repository
 * catalog, signing in, cloning and opening a repository's page. A scripted gh on a private PATH
 * notes the arguments and environment of each call and acts as a mode file says, so a test sets
 * the mode, calls a function or command and then reads the notes. The clone tests add a fake host
 * with the module's commands and a local bare repository as the remote, so no network is needed.
 * Path and name rules are tested directly, without the script.
 */
#include "projects/github.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

#include "projects/module.h"
#include "projects_test_util.h"
#include "support/fake_host.h"
#include "util/tr.h"

namespace vantle::projects {
namespace {
namespace fs = std::filesystem;

// A scripted stand-in for the GitHub client: it records each call's argv and
// environment, and behaves as the file "mode" in its folder says.
const char* kGhStub = R"SH(d="$GH_STUB_DIR"
{ printf 'call'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$d/calls"
env | sort > "$d/env-$1-$2"
echo $$ > "$d/pid"
mode=$(cat "$d/mode" 2>/dev/null)
case "$1 $2" in
  "auth login") exit 0 ;;
  "auth status") exit "$(cat "$d/auth" 2>/dev/null || echo 1)" ;;
  "repo clone")
    [ "$mode" = clonefail ] && { echo "no access" >&2; exit 1; }
    [ "$mode" = clonepartial ] && { echo junk > "$5/leftover"; exit 1; }
    exec git clone -q --origin=origin --no-recurse-submodules "$GH_STUB_REMOTE" "$5" ;;
esac
case "$mode" in
  ready) cat "$d/out"; exit 0 ;;
  signedout) echo "You are not logged into any GitHub hosts." >&2; exit 4 ;;
  http401) echo "HTTP 401: Bad credentials (https://api.github.com/user/repos) (HTTP 401)" >&2; exit 1 ;;
  failure) echo "dial tcp: lookup api.github.com: no such host" >&2; exit 1 ;;
  malformed) echo '{"repository": "a/b", "private": false, "archived": fa'; exit 0 ;;
  twice) echo '{"repository": "a/b", "repository": "a/c", "private": false, "archived": false}'; exit 0 ;;
  hang) sleep 60 & echo $! > "$d/sleep.pid"; wait; exit 0 ;;
  closed) exec >&- 2>&-; sleep 60 & echo $! > "$d/sleep.pid"; wait; exit 0 ;;
esac
exit 3
)SH";

// The terminal stand-in runs the program it is given in place (after "-e").
const char* kTerminalStub = R"SH(printf '%s\n' "$@" > "$GH_STUB_DIR/term-argv"
env | sort > "$GH_STUB_DIR/term-env"
shift
exec "$@"
)SH";

struct GhFixture {
  test::TempDir t;
  test::ScopedEnv env;
  shell::PosixProcesses procs;
  fs::path bin = t / "bin";
  fs::path stub = t / "stub";
  GitHubOptions opt;
  GhFixture() {
    fs::create_directories(stub);
    // The stub folder comes first, so its gh hides an installed one. The system folders are needed
    // for cat, sort, env and git, which the scripts run.
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    env.set("GH_STUB_DIR", stub.string());
    // A token in the environment of whoever runs the tests would turn the expected signInRequired
    // into a token error.
    env.unset("GH_TOKEN");
    env.unset("GITHUB_TOKEN");
    test::write_script(bin / "gh", kGhStub);
    test::write_script(bin / "x-terminal-emulator", kTerminalStub);
    opt.catalog_limit = std::chrono::seconds(20);
    opt.status_limit = std::chrono::seconds(20);
    set_english(true);
  }
  ~GhFixture() { set_english(false); }
  // The stub reads this file anew on each run, so a test can switch modes between calls. A name
  // the stub does not know ends in exit code 3; the two auth commands ignore the mode.
  void mode(const std::string& m) { test::touch(stub / "mode", m); }
  // The stub names the file after its first two arguments, so a catalog call is found under "api"
  // and "--hostname". A later call with the same two words overwrites it.
  std::vector<std::string> env_of(const std::string& a, const std::string& b) {
    return test::read_lines(stub / ("env-" + a + "-" + b));
  }
  static bool has(const std::vector<std::string>& env, const std::string& kv) {
    return std::find(env.begin(), env.end(), kv) != env.end();
  }
  // The "=" keeps a longer name with the same beginning from matching, and a variable set to an
  // empty value still counts as present.
  static bool has_name(const std::vector<std::string>& env, const std::string& name) {
    return std::any_of(env.begin(), env.end(),
                       [&](const std::string& l) { return l.rfind(name + "=", 0) == 0; });
  }
};

const std::string kLoadError =
    "Could not load GitHub repositories. Check your connection and GitHub access.";
const std::string kTokenError =
    "GitHub rejected the token in GH_TOKEN or GITHUB_TOKEN. Update or remove it and restart "
    "Vantle.";

TEST(GitHubClient, FindingTheClient) {
  test::TempDir t;
  fs::path old = fs::current_path();
  // From here a lookup that resolved an empty or relative PATH entry would find one of the decoys.
  fs::current_path(t.path());
  test::write_script(t / "gh", "exit 0\n");          // in the working folder only
  test::write_script(t / "rel" / "gh", "exit 0\n");  // behind a relative entry
  fs::create_directories(t / "dirs" / "gh");         // a folder named gh
  test::write_script(t / "real" / "gh", "exit 0\n");
  auto env = [&](std::string path) {
    // The path is captured by value because the returned function outlives the parameter.
    return [path](const std::string& n) -> std::optional<std::string> {
      if (n == "PATH") return path;
      return std::nullopt;
    };
  };
  // Four entries, none usable: a relative one, an empty one, the dot, and an absolute folder in
  // which gh is itself a folder.
  EXPECT_EQ(find_gh(env("rel::.:" + (t / "dirs").string())), std::nullopt);
  EXPECT_EQ(find_gh(env("rel:" + (t / "dirs").string() + ":" + (t / "real").string())),
            (t / "real" / "gh").string());
  EXPECT_EQ(find_gh([](const std::string&) { return std::nullopt; }), std::nullopt);
  fs::current_path(old);

  // The Windows rules: quoted entries, relative entries skipped, the standard install folder.
  std::set<std::string> files = {"C:\\q;x\\gh.exe", "C:\\Program Files\\GitHub CLI\\gh.exe",
                                 ".\\gh.exe"};
  // The set plays the disk. It also holds .\gh.exe, so joining the "." entry with the file name
  // would give a wrong hit.
  auto is_file = [&](const std::string& p) { return files.count(p) > 0; };
  auto win = [](std::map<std::string, std::string> m) {
    return [m](const std::string& n) -> std::optional<std::string> {
      auto it = m.find(n);
      if (it == m.end()) return std::nullopt;
      return it->second;
    };
  };
  // The quoted entry contains a semicolon; splitting at every ";" would cut it into "C:\q and x"
  // and miss the program.
  EXPECT_EQ(windows_find_gh(win({{"PATH", ".;\"C:\\q;x\""}}), is_file), "C:\\q;x\\gh.exe");
  EXPECT_EQ(windows_find_gh(win({{"PATH", ".;C:\\none"}, {"ProgramFiles", "C:\\Program Files"}}),
                            is_file),
            "C:\\Program Files\\GitHub CLI\\gh.exe");
  // The install folder is held to the same rule as PATH entries: a relative value is ignored.
  EXPECT_EQ(windows_find_gh(win({{"PATH", "."}, {"ProgramFiles", "relative"}}), is_file),
            std::nullopt);
}

TEST(GitHubClient, CatalogStatuses) {
  GhFixture f;
  // Seven records, three of them good. The refused names have an extra slash, 101 characters where
  // GitHub allows 100, the name .git, or an owner starting with a dash. The separators vary
  // between a newline and CR LF tab, and nothing follows the last record.
  test::touch(
      f.stub / "out",
      "{\"repository\":\"acme/"
      "tool\",\"private\":false,\"archived\":false,\"defaultBranch\":\"main\"}\n"
      "{\"repository\":\"acme/bad/"
      "extra\",\"private\":false,\"archived\":false,\"defaultBranch\":\"main\"}\n"
      "{\"repository\":\"acme/" +
          std::string(101, 'n') +
          "\",\"private\":false,\"archived\":false}\n"
          "{\"repository\":\"acme/.git\",\"private\":false,\"archived\":false}\n"
          "{\"repository\":\"-acme/x\",\"private\":false,\"archived\":false}\n"
          "[\"acme/arr\", true, true, null]\r\n\t"
          "{\"repository\":\"acme/nobranch\",\"private\":true,\"archived\":false,\"extra\":1}");
  f.mode("ready");
  auto r = github_catalog(f.procs, f.opt);
  ASSERT_TRUE(r.has_value()) << r.error();
  // A bad record is dropped without failing the rest, and the order is kept. The array form is
  // read by position as repository, private, archived, branch. A missing branch becomes null and
  // an unknown key is left out.
  EXPECT_EQ(*r, ordered_json::parse(R"({"status":"ready","repositories":[
      {"repository":"acme/tool","private":false,"archived":false,"defaultBranch":"main"},
      {"repository":"acme/arr","private":true,"archived":true,"defaultBranch":null},
      {"repository":"acme/nobranch","private":true,"archived":false,"defaultBranch":null}]})"));
  test::touch(f.stub / "out", "");
  // No output with exit code 0 means an account without repositories, not a failure.
  EXPECT_EQ(github_catalog(f.procs, f.opt).value(),
            ordered_json::parse(R"({"status":"ready","repositories":[]})"));

  // When `error` is set the call must fail with that text and `status` is unused; otherwise the
  // call succeeds and `status` is compared.
  struct Case {
    std::string mode;
    std::optional<std::string> token_var, token;
    std::optional<std::string> error;
    std::string status;
  };
  // A sign-in failure becomes the token error only when a token variable has a value; an empty
  // GH_TOKEN counts as none. A network failure stays a load error even with a token set. Cut-off
  // JSON and a repeated key are refused although the client exited with 0.
  std::vector<Case> cases = {
      {"signedout", {}, {}, {}, "signInRequired"},
      {"signedout", "GH_TOKEN", "revoked", kTokenError, ""},
      {"signedout", "GH_TOKEN", "", {}, "signInRequired"},
      {"http401", "GITHUB_TOKEN", "old", kTokenError, ""},
      {"http401", {}, {}, {}, "signInRequired"},
      {"failure", "GH_TOKEN", "any", kLoadError, ""},
      {"malformed", {}, {}, kLoadError, ""},
      {"twice", {}, {}, kLoadError, ""},
      {"unknown-exit-3", {}, {}, kLoadError, ""},
  };
  for (auto& c : cases) {
    // Made anew for each case, so that a token does not carry over: the http401 case without a
    // token follows one with GITHUB_TOKEN set.
    test::ScopedEnv env;
    if (c.token_var) env.set(*c.token_var, *c.token);
    f.mode(c.mode);
    auto res = github_catalog(f.procs, f.opt);
    if (c.error) {
      ASSERT_FALSE(res.has_value()) << c.mode;
      EXPECT_EQ(res.error(), *c.error) << c.mode;
    } else {
      ASSERT_TRUE(res.has_value()) << c.mode << ": " << res.error();
      EXPECT_EQ(*res, json({{"status", c.status}})) << c.mode;
    }
  }
}

TEST(GitHubClient, CatalogArgvAndEnvironment) {
  GhFixture f;
  // The three values test three treatments: GH_FORCE_TTY must be removed, GH_PROMPT_DISABLED must
  // be overwritten with 1, and KEEP_ME must pass through.
  f.env.set("GH_FORCE_TTY", "1");
  f.env.set("GH_PROMPT_DISABLED", "0");
  f.env.set("KEEP_ME", "yes");
  f.mode("signedout");
  ASSERT_TRUE(github_catalog(f.procs, f.opt).has_value());
  // The whole record is compared, so this also proves that one call is made, with no sign-in check
  // before it. Tabs separate the arguments, which shows that the jq filter travels as a single
  // one.
  EXPECT_EQ(test::read_lines(f.stub / "calls"),
            std::vector<std::string>{
                "call\tapi\t--hostname\tgithub.com\t--paginate\t--jq\t.[] | {repository: "
                ".full_name, private, archived, defaultBranch: .default_branch}\tuser/"
                "repos?per_page=100&sort=pushed"});
  auto env = f.env_of("api", "--hostname");
  for (auto kv :
       {"GH_NO_UPDATE_NOTIFIER=1", "GH_NO_EXTENSION_UPDATE_NOTIFIER=1", "GH_PROMPT_DISABLED=1",
        "GIT_TERMINAL_PROMPT=0", "GCM_INTERACTIVE=never", "KEEP_ME=yes"})
    EXPECT_TRUE(GhFixture::has(env, kv)) << kv;
  EXPECT_FALSE(GhFixture::has_name(env, "GH_FORCE_TTY"));
}

// "hang" keeps its output open; "closed" closes it and goes on running.
class CatalogHang : public ::testing::TestWithParam<const char*> {};

TEST_P(CatalogHang, IsKilledAfterTheLimit) {
  GhFixture f;
  f.mode(GetParam());
  f.opt.catalog_limit = std::chrono::milliseconds(500);
  auto start = std::chrono::steady_clock::now();
  auto r = github_catalog(f.procs, f.opt);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kLoadError);
  // The stub's child sleeps for 60 s, so a call that waited for it would overshoot this bound,
  // while a slow machine still has ample room above the 500 ms limit.
  EXPECT_LT(took, std::chrono::seconds(20));
  ASSERT_TRUE(test::wait_for_file(f.stub / "sleep.pid"));
  // The stub writes its own process number here and its child's in sleep.pid, so both can be
  // checked separately.
  pid_t gh = std::stoi(test::read_lines(f.stub / "pid").at(0));
  pid_t sleeper = std::stoi(test::read_lines(f.stub / "sleep.pid").at(0));
  // The client itself is reaped (no zombie), and its child went with its group.
  EXPECT_EQ(::kill(gh, 0), -1);
  // A process that has ended but was not waited for still accepts signal 0, so ESRCH shows that it
  // was also reaped.
  EXPECT_EQ(errno, ESRCH);
  bool gone = false;
  // The sleeper is not a child of this test, so it cannot be waited for directly. Its /proc entry
  // is polled for up to 100 x 20 ms = 2 s, and state Z after the closing bracket counts as ended.
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string line;
    gone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

INSTANTIATE_TEST_SUITE_P(GitHubClient, CatalogHang, ::testing::Values("hang", "closed"));

TEST(GitHubClient, WithoutTheClient) {
  GhFixture f;
  // The system folders are still on PATH, so this test needs a machine without a gh in them.
  fs::remove(f.bin / "gh");
  // The install line is this system's own, never the Windows one.
  EXPECT_EQ(github_catalog(f.procs, f.opt).value(),
            ordered_json({{"status", "unavailable"}, {"install", "sudo apt install gh"}}));
  EXPECT_EQ(github_sign_in(f.procs, f.opt).error(), "Install GitHub CLI to use this action.");
  test::FakeHost h;
  EXPECT_EQ(clone_github_repository(h.platform(), f.opt, "a/b", [](const std::string&) {}).error(),
            "Install GitHub CLI to use this action.");
  // The client is looked for before the folder dialog, so the user is not asked for a place that
  // could not be used.
  EXPECT_TRUE(h.fp.app.folder_titles().empty());
}

TEST(GitHubClient, SignInInAConsole) {
  GhFixture f;
  f.env.set("GH_FORCE_TTY", "1");
  f.env.set("GH_PROMPT_DISABLED", "1");
  // The stub's login exits with 0, but without an "auth" file its status command exits with 1.
  // Success is thus decided by the status check that follows, not by the console closing.
  EXPECT_EQ(github_sign_in(f.procs, f.opt).error(), "GitHub sign-in did not finish");
  test::touch(f.stub / "auth", "0");
  ASSERT_TRUE(github_sign_in(f.procs, f.opt).has_value());
  auto term = test::read_lines(f.stub / "term-argv");
  // The stub terminal drops the leading "-e" and runs the rest in place, so the client must be
  // given by its full path with each argument separate.
  EXPECT_EQ(term,
            (std::vector<std::string>{"-e", (f.bin / "gh").string(), "auth", "login", "--hostname",
                                      "github.com", "--web", "--skip-ssh-key"}));
  auto console_env = f.env_of("auth", "login");
  EXPECT_TRUE(GhFixture::has(console_env, "GH_FORCE_TTY=1"));  // the sign-in console keeps it
  // The sign-in talks to the user, so an inherited ban on prompts has to go. The status check
  // after it runs unattended and gets the opposite settings.
  EXPECT_FALSE(GhFixture::has_name(console_env, "GH_PROMPT_DISABLED"));
  EXPECT_TRUE(GhFixture::has(console_env, "GH_NO_UPDATE_NOTIFIER=1"));
  auto status_env = f.env_of("auth", "status");
  EXPECT_FALSE(GhFixture::has_name(status_env, "GH_FORCE_TTY"));
  EXPECT_TRUE(GhFixture::has(status_env, "GH_PROMPT_DISABLED=1"));
  // No terminal to show the console in: nothing is started.
  fs::remove(f.bin / "x-terminal-emulator");
  // Without the system folders no installed terminal can step in. The stub gh is still found, so
  // the error comes from the missing terminal.
  f.env.set("PATH", f.bin.string());
  EXPECT_EQ(github_sign_in(f.procs, f.opt).error(), "GitHub sign-in did not finish");
}

TEST(GitHubClient, ReservedFolderNamesAndPageAddress) {
  // Windows reserves these device names in any letter case and also with an extension, and it
  // drops a trailing dot. They are refused on this system too.
  for (auto bad : {"con", "Com1", "LPT9.js", "aux.txt", "nul", "prn", "name.", "com0"})
    EXPECT_FALSE(clone_folder_name_allowed(bad)) << bad;
  // Only a single digit after com or lpt makes a device name, so com10, lpt and comx are ordinary
  // names.
  for (auto good : {"com10", "console", "lpt", "tool", ".hidden", "comx"})
    EXPECT_TRUE(clone_folder_name_allowed(good)) << good;
  set_english(true);
  EXPECT_EQ(repository_page_url("Acme/Tool").value(), "https://github.com/Acme/Tool");
  EXPECT_EQ(repository_page_url("owner/name/extra").error(), "Invalid GitHub repository name");
  EXPECT_EQ(repository_page_url("-x/../..").error(), "Invalid GitHub repository name");
  set_english(false);
}

// The module is declared after the host, and the process layer sits in the base, so the module is
// destroyed before both of them.
struct CloneFixture : GhFixture {
  test::FakeHost h;
  std::unique_ptr<host::Module> m;
  fs::path parent = t / "parent";
  CloneFixture() {
    h.platform().processes = &procs;
    test::make_repo(t / "src", "https://github.com/acme/tool");
    test::git(t.path(), {"clone", "-q", "--bare", (t / "src").string(), (t / "bare.git").string()});
    // The stub clones from here whatever repository it is asked for; the requested address is seen
    // only in the recorded arguments.
    env.set("GH_STUB_REMOTE", (t / "bare.git").string());
    fs::create_directories(parent);
    ModuleOptions o;
    // The options are copied into the module here, so a later change to `opt` does not reach the
    // commands.
    o.github = opt;
    m = make_module(h, o);
    m->register_commands(h.dispatcher());
  }
  // The command takes no folder: it asks through the dialog. A test must call script_folder first,
  // or the clone counts as cancelled and returns null.
  Result<json> clone(const std::string& repo) {
    return h.dispatcher().call("clone_github_repository", {{"repository", repo}});
  }
};

TEST(GitHubClone, ClonesIntoANewFolderAndRecordsIt) {
  CloneFixture f;
  f.mode("ok");
  // Repository variables of the program's own environment must not reach the client.
  for (const auto& v : STRIPPED_GIT_VARIABLES) f.env.set(v, (f.t / "bogus").string());
  EXPECT_EQ(f.clone("acme/Tool").value(), nullptr);  // dialog cancelled
  EXPECT_TRUE(f.h.project_lists().cloned.empty());
  f.h.fp.app.script_folder(f.parent.string());
  auto r = f.clone("acme/Tool");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The parent is resolved first because the command returns and records the real path, even if
  // the temporary folder lies behind a link. "Tool" keeps the letter case of the request.
  std::string folder = (fs::canonical(f.parent) / "Tool").string();
  EXPECT_EQ(*r, folder);
  EXPECT_TRUE(fs::exists(f.parent / "Tool" / "README"));
  EXPECT_EQ(f.h.project_lists().cloned, std::vector<std::string>{folder});
  EXPECT_EQ(f.h.fp.app.folder_titles().back(), "Where to clone the GitHub repository");
  auto calls = test::read_lines(f.stub / "calls");
  // The arguments after "--" are meant for git, not for gh. The stub takes the target folder as
  // its fifth argument, so changing the order here means changing the stub as well.
  EXPECT_EQ(calls.back(), "call\trepo\tclone\thttps://github.com/acme/Tool\t--no-upstream\t" +
                              folder + "\t--\t--origin=origin\t--no-recurse-submodules");
  auto env = f.env_of("repo", "clone");
  // Each of them was set to a bogus path above. They must be absent, not just empty.
  for (const auto& v : STRIPPED_GIT_VARIABLES) EXPECT_FALSE(GhFixture::has_name(env, v)) << v;
  EXPECT_TRUE(GhFixture::has(env, "GIT_TERMINAL_PROMPT=0"));

  // The same parent again: the folder exists; another parent: recorded as well.
  f.h.fp.app.script_folder(f.parent.string());
  EXPECT_EQ(f.clone("acme/Tool").error(),
            "A folder with this name already exists. Choose another location to clone into.");
  fs::create_directories(f.t / "second");
  f.h.fp.app.script_folder((f.t / "second").string());
  ASSERT_TRUE(f.clone("acme/Tool").has_value());
  // The refused attempt added nothing, and the same repository in a second parent is an entry of
  // its own, which makes two.
  EXPECT_EQ(f.h.project_lists().cloned.size(), 2u);
}

TEST(GitHubClone, RefusalsAndFailures) {
  CloneFixture f;
  // ".git" would turn the chosen folder itself into a repository; a leading
  // "-" reads as an option.
  for (auto name : {"owner/name/extra", "acme/.git", "acme/..", "acme/-x", "-acme/x"})
    EXPECT_EQ(f.clone(name).error(), "Invalid GitHub repository name") << name;
  EXPECT_TRUE(f.h.fp.app.folder_titles().empty());  // refused before the dialog
  // Reserved names touch nothing.
  for (auto name : {"acme/con", "acme/Com1", "acme/LPT9.js", "acme/aux.txt", "acme/name."}) {
    f.h.fp.app.script_folder(f.parent.string());
    EXPECT_EQ(f.clone(name).error(), "The repository name cannot be used as a folder name") << name;
  }
  // The dialog did offer a valid folder, so this shows that the name is checked before anything is
  // created.
  EXPECT_TRUE(fs::is_empty(f.parent));
  // A link, a relative path or a missing folder is not a local folder.
  fs::create_directory_symlink(f.parent, f.t / "link");
  // The link leads to the same parent that works elsewhere, so it is refused for being a link and
  // not for its target.
  for (auto where :
       {(f.t / "link").string(), std::string("relative"), (f.t / "missing").string()}) {
    f.h.fp.app.script_folder(where);
    EXPECT_EQ(f.clone("acme/tool").error(), "Choose a local folder") << where;
  }
  // A failed clone leaves no empty folder behind; files the client left keep it.
  f.mode("clonefail");
  f.h.fp.app.script_folder(f.parent.string());
  const std::string clone_error =
      "Could not clone the repository. Check that Git and GitHub CLI are installed and you have "
      "repository access.";
  EXPECT_EQ(f.clone("acme/tool").error(), clone_error);
  // The target folder is made before the client starts, so a failure has to remove it again.
  // Otherwise the next attempt would stop at "already exists".
  EXPECT_FALSE(fs::exists(f.parent / "tool"));
  f.mode("clonepartial");
  f.h.fp.app.script_folder(f.parent.string());
  EXPECT_EQ(f.clone("acme/tool").error(), clone_error);
  // The stub writes into the folder without making it, which works only because it already exists.
  // Only an empty folder is removed, so files left by the client survive.
  EXPECT_TRUE(fs::exists(f.parent / "tool" / "leftover"));
  EXPECT_TRUE(f.h.project_lists().cloned.empty());
  // Neither the refusals nor the failed clones wrote the project lists, not even with unchanged
  // content.
  EXPECT_EQ(f.h.project_list_saves(), 0);
  // A folder that cannot be made (even root cannot make folders in /proc).
  f.h.fp.app.script_folder(std::string("/proc"));
  // /proc is a real folder and passes the check for a local one, so the failure comes from making
  // the folder and has its own message.
  EXPECT_EQ(f.clone("acme/tool").error(), "Could not create the clone directory");
}

TEST(GitHubClone, OpenRepositoryPage) {
  CloneFixture f;
  auto& d = f.h.dispatcher();
  EXPECT_EQ(d.call("open_github_repository", {{"repository", "owner/name/extra"}}).error(),
            "Invalid GitHub repository name");
  // An invalid name is stopped before it becomes an address, so nothing reaches the desktop.
  EXPECT_TRUE(f.h.fp.desktop.opened().empty());
  EXPECT_EQ(d.call("open_github_repository", {{"repository", "Acme/Tool"}}).value(), nullptr);
  EXPECT_EQ(f.h.fp.desktop.opened(), std::vector<std::string>{"https://github.com/Acme/Tool"});
  f.mode("signedout");
  // The command passes on the same answer as the direct call, which shows that the module uses the
  // host's process layer and so finds the stub.
  EXPECT_EQ(d.call("github_catalog", json::object()).value(), json({{"status", "signInRequired"}}));
}

}  // namespace
}  // namespace vantle::projects
