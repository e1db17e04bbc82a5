/*
 * Checks the cached project list twice over: by calling rescan_pass and list_projects directly,
 * and through the module's commands while it scans by itself. The tests lay marker files in a
 * temporary folder, name that folder as the project root in the fake host's config, and read the
 * list back. Listing does not scan, so a test must run a pass or start the module and poll before
 * a project appears. Pins and opening times are kept by the host and applied when the list is
 * read, so they show without a new scan.
 */
#include "projects/cache.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "projects/module.h"
#include "projects_test_util.h"
#include "support/fake_host.h"
#include "util/tr.h"

namespace vantle::projects {
namespace {
namespace fs = std::filesystem;
using test::touch;

struct CacheFixture {
  test::FakeHost h;
  ProjectCache cache;
  fs::path root = h.dir / "code";
  CacheFixture() {
    auto cfg = h.config();
    cfg.projectRoots = {root.string()};
    cfg.scanDepth = 1;
    h.set_config(cfg);
  }
  // Counts since the fixture was made and is never reset, so the expected numbers below are
  // running totals.
  int changes() const {
    int n = 0;
    for (auto& e : h.fp.webview.events())
      if (e.name == "projects-changed") ++n;
    return n;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (auto& p : list_projects(h, cache)) out.push_back(p.name);
    return out;
  }
};

using test::set_mtime;

TEST(ProjectCache, EmptyUntilTheFirstScanThenEventOnlyOnChange) {
  CacheFixture f;
  touch(f.root / "a" / "package.json");
  EXPECT_TRUE(f.listed().empty());
  // The duration is the age up to which an earlier scan still counts as fresh. The result tells
  // whether the list changed, not whether a scan ran.
  EXPECT_TRUE(rescan_pass(f.h, f.cache, std::chrono::seconds(30)));
  EXPECT_EQ(f.changes(), 1);
  EXPECT_EQ(f.listed(), std::vector<std::string>{"a"});
  // Fresh and unchanged: not even scanned; stale but equal: scanned, no event.
  EXPECT_FALSE(rescan_pass(f.h, f.cache, std::chrono::seconds(30)));
  EXPECT_FALSE(rescan_pass(f.h, f.cache, std::chrono::milliseconds(0)));
  EXPECT_EQ(f.changes(), 1);
  // A new commit (git index time) is a change.
  test::make_repo(f.root / "r");
  EXPECT_TRUE(rescan_pass(f.h, f.cache, std::chrono::milliseconds(0)));
  set_mtime(f.root / "r" / ".git" / "index", 1700000000);
  EXPECT_TRUE(rescan_pass(f.h, f.cache, std::chrono::milliseconds(0)));
  // One event for the first scan, one when r appeared and one for the index time; the two passes
  // that returned false added none.
  EXPECT_EQ(f.changes(), 3);
  EXPECT_EQ(f.h.fp.webview.events().back().payload, nullptr);
}

TEST(ProjectCache, RootsChangeEmptiesTheListPinnedChangeKeepsIt) {
  CacheFixture f;
  touch(f.root / "a" / "package.json");
  rescan_pass(f.h, f.cache, std::chrono::seconds(30));
  f.h.set_project_lists({{(f.root / "a").string()}, {}, {}});
  auto list = list_projects(f.h, f.cache);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].pinned);  // fresh pin flag before any rescan
  auto cfg = f.h.config();
  cfg.scanDepth = 2;
  f.h.set_config(cfg);
  EXPECT_TRUE(f.listed().empty());
  // The earlier scan is far younger than 30 seconds, yet this pass must scan again, because that
  // result was made with depth 1 and the config now says 2.
  rescan_pass(f.h, f.cache, std::chrono::seconds(30));
  EXPECT_EQ(f.listed(), std::vector<std::string>{"a"});
}

TEST(ProjectCache, OrderPinnedThenOpenedThenModified) {
  CacheFixture f;
  for (auto [name, sec] : std::vector<std::pair<std::string, int>>{
           {"old", 100}, {"new", 300}, {"mid", 200}, {"tie1", 50}, {"tie2", 50}}) {
    touch(f.root / name / "package.json");
    // Set after touch, since creating package.json inside the folder updates the folder's own
    // time.
    set_mtime(f.root / name, sec);
  }
  rescan_pass(f.h, f.cache, std::chrono::seconds(30));
  auto by_scan = f.listed();
  // Only three names are compared: tie1 and tie2 share the time 50, and their mutual order is left
  // open.
  EXPECT_EQ(std::vector<std::string>(by_scan.begin(), by_scan.begin() + 3),
            (std::vector<std::string>{"new", "mid", "old"}));
  // old has the earliest time of the three (100) but is pinned, and mid (200) has an opening time,
  // so new (300) drops from first to third.
  f.h.set_project_lists({{(f.root / "old").string()}, {}, {{(f.root / "mid").string(), 5}}});
  auto list = f.listed();
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 3),
            (std::vector<std::string>{"old", "mid", "new"}));
}

TEST(ProjectCache, Commands) {
  test::FakeHost h;
  auto cfg = h.config();
  fs::path root = h.dir / "code";
  cfg.projectRoots = {root.string()};
  cfg.scanDepth = 1;
  h.set_config(cfg);
  touch(root / "a" / "package.json");
  touch(root / "b" / "package.json");
  ModuleOptions opt;
  opt.tick = std::chrono::milliseconds(20);
  auto m = make_module(h, opt);
  m->register_commands(h.dispatcher());
  auto& d = h.dispatcher();
  set_english(true);
  EXPECT_EQ(d.call("get_projects", json::object()).value(), json::array());
  m->start(host::Phase::Late);
  // Polls for at most 250 x 20 ms = 5 s. Both folders exist before start, so the first scan can
  // already find both.
  for (int i = 0; i < 250 && d.call("get_projects", json::object())->empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto projects = d.call("get_projects", json::object()).value();
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0]["lang"], "Node");
  EXPECT_TRUE(projects[0]["branch"].is_null());
  EXPECT_TRUE(projects[0]["githubRepository"].is_null());
  // The null branch and repository still count among the 8 keys; a key added or dropped fails
  // here.
  EXPECT_EQ(projects[0].size(), 8u);

  std::string b = (root / "b").string();
  EXPECT_EQ(d.call("pin_project", {{"path", b}, {"pinned", true}}).value(), nullptr);
  EXPECT_EQ(d.call("pin_project", {{"path", b}, {"pinned", true}}).value(), nullptr);
  EXPECT_EQ(h.project_lists().pinned, std::vector<std::string>{b});
  EXPECT_EQ(d.call("get_projects", json::object()).value()[0]["path"], b);
  EXPECT_EQ(d.call("get_projects", json::object()).value()[0]["pinned"], true);
  // A text that differs from the listed path (trailing slash) is refused and changes nothing.
  int saves = h.project_list_saves();
  EXPECT_EQ(d.call("pin_project", {{"path", b + "/"}, {"pinned", true}}).error(),
            "The folder moved or is missing from the project list");
  EXPECT_EQ(h.project_list_saves(), saves);
  // Unlike pinning, unpinning does not demand a listed path.
  EXPECT_EQ(d.call("pin_project", {{"path", "/never/listed"}, {"pinned", false}}).value(), nullptr);
  EXPECT_EQ(d.call("pin_project", {{"path", b}, {"pinned", false}}).value(), nullptr);
  EXPECT_TRUE(h.project_lists().pinned.empty());

  // A listed folder replaced by a link no longer matches.
  std::string a = (root / "a").string();
  // The text of the path and the files behind it stay the same; only what the path resolves to
  // differs.
  fs::rename(root / "a", h.dir / "a-moved");
  fs::create_directory_symlink(h.dir / "a-moved", root / "a");
  EXPECT_EQ(d.call("pin_project", {{"path", a}, {"pinned", true}}).error(),
            "The folder moved or is missing from the project list");

  EXPECT_EQ(d.call("pick_folder", json::object()).value(), nullptr);  // cancelled
  h.fp.app.script_folder("/home/me/Проекты");
  EXPECT_EQ(d.call("pick_folder", json::object()).value(), "/home/me/Проекты");
  EXPECT_EQ(h.fp.app.folder_titles().back(), "Projects folder");
  m->stop();
  set_english(false);
}

}  // namespace
}  // namespace vantle::projects
