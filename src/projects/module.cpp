/*
 * Offers project listing, pinning, opening and GitHub work to the host as named commands. Each
 * command unpacks its arguments, hands the work to the scan, open or GitHub functions and turns
 * the outcome into an answer, and a failed step ends the command with its error. The commands
 * share one project cache with the rescanner, which runs from the late start phase until stop.
 * Live modules are also kept in a list under a mutex, so that a caller who has just the host can
 * reach the matching cache.
 */
#include "projects/module.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "projects/cache.h"
#include "projects/editors.h"
#include "projects/open.h"
#include "projects/scan.h"
#include "projects/shell.h"
#include "util/tr.h"

namespace vantle::projects {
namespace {

using host::Answer;
using host::Args;
using host::Runs;

class ProjectsModule;
// Live modules, for listed_projects_json; a module leaves before its cache goes.
std::mutex g_live_mu;
// Plain pointers that own nothing: the constructor adds an entry and the destructor takes it out.
std::vector<ProjectsModule*> g_live;

class ProjectsModule final : public host::Module {
 public:
  ProjectsModule(host::Host& h, ModuleOptions opt)
      : h_(h), opt_(std::move(opt)), rescanner_(h, cache_, opt_.tick, opt_.max_age) {
    std::lock_guard lk(g_live_mu);
    g_live.push_back(this);
  }
  ~ProjectsModule() override {
    // Runs before the members are destroyed, so a listing that already holds the lock finishes on
    // a live cache.
    std::lock_guard lk(g_live_mu);
    std::erase(g_live, this);
  }

  std::string_view id() const override { return "projects"; }

  void register_commands(host::Dispatcher& d) override {
    d.add("get_projects", Runs::EventLoop, [this](const Args&) -> Result<Answer> {
      return projects_json(list_projects(h_, cache_));
    });
    d.add("pin_project", Runs::Async, [this](const Args& a) -> Result<Answer> {
      std::string path = VANTLE_TRY(a.text("path"));
      bool pinned = VANTLE_TRY(a.boolean("pinned"));
      // Unpinning skips this check, so a pin whose folder is no longer listed can still be
      // removed.
      if (pinned) VANTLE_TRY(find_listed_project(h_, cache_, path));
      h_.update_project_lists([&](host::ProjectLists& l) {
        // Erasing first keeps a path from appearing twice and moves a repeated pin to the end:
        // pinning a in [a, b] gives [b, a].
        std::erase(l.pinned, path);
        if (pinned) l.pinned.push_back(path);
      });
      return nullptr;
    });
    d.add("pick_folder", Runs::Async, [this](const Args&) -> Result<Answer> {
      auto* app = h_.platform().app;
      if (!app) return nullptr;
      auto picked = VANTLE_TRY(app->pick_folder(tr("Папка с проектами", "Projects folder")));
      if (!picked) return nullptr;
      return lossy_utf8(*picked);
    });
    d.add("open_project", Runs::Async, [this](const Args& a) -> Result<Answer> {
      std::string path = VANTLE_TRY(a.text("path"));
      std::string how = VANTLE_TRY(a.text("how"));
      return VANTLE_TRY(open_project(h_, cache_, path, how));
    });
    d.add("list_editors", Runs::EventLoop, [this](const Args&) -> Result<Answer> {
      auto* procs = h_.platform().processes;
      if (!procs) return Answer::array();
      return editors_json(detect_editors(*procs));
    });
    d.add("github_catalog", Runs::Async, [this](const Args&) -> Result<Answer> {
      auto* procs = h_.platform().processes;
      if (!procs) return Answer{{"status", "unavailable"}};
      return github_catalog(*procs, opt_.github);
    });
    d.add("github_sign_in", Runs::Async, [this](const Args&) -> Result<Answer> {
      auto* procs = h_.platform().processes;
      if (!procs) return fail(gh_missing_error());
      VANTLE_TRY_STATUS(github_sign_in(*procs, opt_.github));
      return nullptr;
    });
    d.add("clone_github_repository", Runs::Async, [this](const Args& a) -> Result<Answer> {
      std::string repo = VANTLE_TRY(a.text("repository"));
      auto folder = VANTLE_TRY(
          clone_github_repository(h_.platform(), opt_.github, repo, [this](const std::string& f) {
            h_.update_project_lists([&](host::ProjectLists& l) {
              // A folder already recorded keeps its place in the list.
              if (std::find(l.cloned.begin(), l.cloned.end(), f) == l.cloned.end())
                l.cloned.push_back(f);
            });
          }));
      if (!folder) return nullptr;
      return *folder;
    });
    d.add("open_github_repository", Runs::EventLoop, [this](const Args& a) -> Result<Answer> {
      std::string repo = VANTLE_TRY(a.text("repository"));
      std::string url = VANTLE_TRY(repository_page_url(repo));
      VANTLE_TRY_STATUS(shell_open(h_.platform().desktop, url));
      return nullptr;
    });
  }

  void start(host::Phase phase) override {
    if (phase == host::Phase::Late) rescanner_.start();
  }
  void stop() override { rescanner_.stop(); }

  host::Host& host() { return h_; }
  json list() { return projects_json(list_projects(h_, cache_)); }

 private:
  host::Host& h_;
  ModuleOptions opt_;
  // Must stay declared before rescanner_, which is built with it: members are destroyed in reverse
  // order, so the cache outlives the rescanner.
  ProjectCache cache_;
  Rescanner rescanner_;
};

}  // namespace

std::unique_ptr<host::Module> make_module(host::Host& h) {
  return make_module(h, ModuleOptions{});
}

std::unique_ptr<host::Module> make_module(host::Host& h, ModuleOptions options) {
  return std::make_unique<ProjectsModule>(h, std::move(options));
}

json listed_projects_json(host::Host& h) {
  std::lock_guard lk(g_live_mu);
  // Searches from the newest module, so with two on one host the later one answers. The lock is
  // held throughout list() to keep the module alive, so nothing called from there may take
  // g_live_mu again.
  for (auto it = g_live.rbegin(); it != g_live.rend(); ++it)
    if (&(*it)->host() == &h) return (*it)->list();
  return json::array();
}

}  // namespace vantle::projects
