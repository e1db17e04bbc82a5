#include "projects/open.h"

#include <gtest/gtest.h>

#include "projects/cache.h"
#include "projects/module.h"
#include "projects_test_util.h"
#include "support/fake_host.h"
#include "util/tr.h"

namespace vantle::projects {
namespace {
namespace fs = std::filesystem;

// Stand-in editors and terminals on PATH record their argv and working folder.
struct OpenFixture {
  test::TempDir t;
  test::ScopedEnv env;
  shell::PosixProcesses procs;
  test::FakeHost h;
  ProjectCache cache;
  fs::path bin = t / "bin";
  fs::path log = t / "log";
  fs::path root = t / "code";
  std::string app;
  OpenFixture() {
    fs::create_directories(log);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    h.platform().processes = &procs;
    auto cfg = h.config();
    cfg.projectRoots = {root.string()};
    cfg.scanDepth = 1;
    h.set_config(cfg);
    test::touch(root / "app" / "package.json");
    app = (root / "app").string();
    rescan_pass(h, cache, std::chrono::seconds(30));
    set_english(true);
  }
  ~OpenFixture() { set_english(false); }
  void install(const std::string& name) {
    std::string out = (log / name).string();
    test::write_script(bin / name, "{ printf '%s\\n' \"$0\" \"$@\"; pwd; } > '" + out +
                                       ".tmp'; mv '" + out + ".tmp' '" + out + "'\n");
  }
  void set_editor(const std::string& e) {
    auto cfg = h.config();
    cfg.editor = e;
    h.set_config(cfg);
  }
  Result<std::string> open(const std::string& path, const std::string& how) {
    return open_project(h, cache, path, how);
  }
};

TEST(OpenProject, EditorRecordsTheOpening) {
  OpenFixture f;
  EXPECT_EQ(f.open(f.app, "editor").error(), "No code editor found — set one in settings");
  EXPECT_TRUE(f.h.project_lists().recent.empty());
  f.install("code");
  auto r = f.open(f.app, "editor");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "VS Code");
  ASSERT_TRUE(test::wait_for_file(f.log / "code"));
  auto lines = test::read_lines(f.log / "code");
  EXPECT_EQ(lines.at(1), fs::canonical(f.app).string());  // the canonical folder
  auto recent = f.h.project_lists().recent;
  ASSERT_EQ(recent.count(f.app), 1u);
  EXPECT_GT(recent[f.app], 1700000000000LL);

  f.set_editor("notepad++");
  EXPECT_EQ(f.open(f.app, "editor").error(), "The editor in settings is invalid — choose it again");
  f.set_editor((f.t / "tools" / "ed").string());  // gone: the automatic choice
  EXPECT_EQ(f.open(f.app, "editor").value(), "VS Code");
}

TEST(OpenProject, PathIsCheckedBeforeTheAction) {
  OpenFixture f;
  const std::string missing = "The folder moved or is missing from the project list";
  EXPECT_EQ(f.open("/never/listed", "bogus").error(), missing);
  EXPECT_EQ(f.open(f.app + "/", "editor").error(), missing);
  EXPECT_EQ(f.open(f.app, "Editor").error(), "Unknown action: Editor");
  set_english(false);
  EXPECT_EQ(f.open(f.app, "x").error(), "Неизвестное действие: x");
  EXPECT_TRUE(f.h.project_lists().recent.empty());
}

TEST(OpenProject, TerminalStartsInTheFolder) {
  OpenFixture f;
  EXPECT_EQ(f.open(f.app, "terminal").error(),
            "No terminal found: install x-terminal-emulator or xterm");
  f.install("xterm");
  f.install("konsole");
  ASSERT_EQ(f.open(f.app, "terminal").value(), "the terminal");
  ASSERT_TRUE(test::wait_for_file(f.log / "konsole"));  // the first of the list that is installed
  auto lines = test::read_lines(f.log / "konsole");
  ASSERT_EQ(lines.size(), 2u);  // no arguments at all: no shell line is built
  EXPECT_EQ(lines[1], fs::canonical(f.app).string());
  f.install("x-terminal-emulator");
  ASSERT_EQ(f.open(f.app, "terminal").value(), "the terminal");
  ASSERT_TRUE(test::wait_for_file(f.log / "x-terminal-emulator"));
  EXPECT_EQ(f.h.project_lists().recent.size(), 1u);
  // A listed folder that vanished.
  fs::remove_all(f.app);
  EXPECT_EQ(f.open(f.app, "terminal").error(),
            "The folder moved or is missing from the project list");
}

TEST(OpenProject, FailedStartsRecordNothing) {
  OpenFixture f;
  f.h.fp.desktop.fail_open("no handler");
  EXPECT_EQ(f.open(f.app, "explorer").error(), "no handler");
  // Found on PATH but its interpreter is missing: the start fails with the system's text.
  test::touch(f.bin / "code", "#!/nonexistent/interpreter\n");
  fs::permissions(f.bin / "code", fs::perms::owner_all);
  auto r = f.open(f.app, "editor");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_TRUE(f.h.project_lists().recent.empty());
  EXPECT_EQ(f.h.project_list_saves(), 0);
}

TEST(OpenProject, ThroughTheCommand) {
  OpenFixture f;
  ModuleOptions opt;
  opt.tick = std::chrono::milliseconds(20);
  auto m = make_module(f.h, opt);
  m->register_commands(f.h.dispatcher());
  m->start(host::Phase::Late);
  auto& d = f.h.dispatcher();
  for (int i = 0; i < 250 && d.call("get_projects", json::object())->empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto r = d.call("open_project", {{"path", f.app}, {"how", "explorer"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "the file manager");
  EXPECT_EQ(f.h.fp.desktop.opened(), std::vector<std::string>{fs::canonical(f.app).string()});
  auto list = d.call("get_projects", json::object()).value();
  EXPECT_GT(list[0]["lastOpened"].get<std::int64_t>(), 0);
  EXPECT_EQ(d.call("open_project", {{"path", f.app}}).error(),
            "invalid args `how` for command `open_project`: command open_project missing required "
            "key how");
  m->stop();
}

}  // namespace
}  // namespace vantle::projects
