/*
 * Keeps a cached list of project folders fresh and answers queries from it. A background thread
 * repeats rescan_pass, which scans, stores the result with its settings and announces changes;
 * list_projects and find_listed_project read that cache and never scan. The cache's mutex guards
 * the settings, list and scan time together, and a list is used only while its roots and depth
 * match the current configuration.
 */
#include "projects/cache.h"

#include <algorithm>

#include "config/config.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::projects {
namespace fs = std::filesystem;

ProjectScanSettings current_scan_settings(host::Host& h) {
  ProjectScanSettings s;
  {
    config::Config cfg = h.config();
    s.roots = std::move(cfg.projectRoots);
    // Keeps the depth within 1 to 6: a configured 0 scans one level, and 20 scans six.
    s.depth = unsigned(std::clamp<std::uint64_t>(cfg.scanDepth, 1, 6));
  }
  host::ProjectLists lists = h.project_lists();
  s.pinnedFolders = std::move(lists.pinned);
  s.clonedFolders = std::move(lists.cloned);
  return s;
}

std::vector<Project> list_projects(host::Host& h, ProjectCache& cache) {
  ProjectScanSettings now = current_scan_settings(h);
  std::vector<Project> out;
  {
    std::lock_guard lk(cache.mu);
    // Pinned and cloned folders are not compared, so pinning a project does not blank the list
    // until the next scan. Changed roots or depth do give an empty list until then.
    if (cache.scanSettings && cache.scanSettings->roots == now.roots &&
        cache.scanSettings->depth == now.depth)
      out = cache.scannedProjects;
  }
  // Pins and opening times are read afresh rather than taken from the scan, so they show at once.
  host::ProjectLists lists = h.project_lists();
  for (auto& p : out) {
    p.pinned = std::find(lists.pinned.begin(), lists.pinned.end(), p.path) != lists.pinned.end();
    auto it = lists.recent.find(p.path);
    p.lastOpened = it == lists.recent.end() ? 0 : it->second;
  }
  // Pinned projects come first, then the latest opened, then the latest modified. A project never
  // opened has lastOpened 0 and so follows the opened ones in its group; full ties keep the scan's
  // order.
  std::stable_sort(out.begin(), out.end(), [](const Project& a, const Project& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.lastOpened != b.lastOpened) return a.lastOpened > b.lastOpened;
    return a.modified > b.modified;
  });
  return out;
}

ordered_json projects_json(const std::vector<Project>& projects) {
  ordered_json out = ordered_json::array();
  for (const auto& p : projects) {
    ordered_json o;
    o["name"] = p.name;
    o["path"] = p.path;
    o["lang"] = p.lang;
    o["branch"] = p.branch ? ordered_json(*p.branch) : ordered_json(nullptr);
    o["githubRepository"] =
        p.githubRepository ? ordered_json(*p.githubRepository) : ordered_json(nullptr);
    o["pinned"] = p.pinned;
    o["lastOpened"] = p.lastOpened;
    o["modified"] = p.modified;
    out.push_back(std::move(o));
  }
  return out;
}

std::string project_missing_error() {
  return tr("Папка исчезла или не найдена в списке проектов",
            "The folder moved or is missing from the project list");
}

Result<fs::path> find_listed_project(host::Host& h, ProjectCache& cache, const std::string& path) {
  ProjectScanSettings now = current_scan_settings(h);
  std::optional<fs::path> listed;
  {
    std::lock_guard lk(cache.mu);
    if (cache.scanSettings && cache.scanSettings->roots == now.roots &&
        cache.scanSettings->depth == now.depth) {
      auto it = std::find_if(cache.scannedProjects.begin(), cache.scannedProjects.end(),
                             [&](const Project& p) { return p.path == path; });
      if (it != cache.scannedProjects.end()) listed = it->canonical;
    }
  }
  if (!listed) return fail(project_missing_error());
  // Resolves the path again, because the folder may have gone or the path may lead elsewhere since
  // the scan. It must still match the canonical path stored then.
  auto canon = canonical_local_dir(os::path_from_utf8(path));
  if (!canon || *canon != *listed) return fail(project_missing_error());
  return *listed;
}

bool rescan_pass(host::Host& h, ProjectCache& cache, std::chrono::milliseconds max_age) {
  ProjectScanSettings settings = current_scan_settings(h);
  {
    std::lock_guard lk(cache.mu);
    // Here the whole settings count, so a new pin or clone forces a scan even before max_age has
    // passed.
    if (cache.scanSettings && *cache.scanSettings == settings &&
        std::chrono::steady_clock::now() - cache.scannedAt < max_age)
      return false;
  }
  // Scans without the lock, so readers can use the old list meanwhile.
  std::vector<Project> scanned = scan_projects(settings);
  if (current_scan_settings(h) != settings)
    return false;  // changed meanwhile: the next pass rescans
  std::lock_guard lk(cache.mu);
  // Compared before the moves below empty settings and scanned. An unchanged list still renews
  // scannedAt, which puts off the next scan.
  bool changed =
      !(cache.scanSettings && *cache.scanSettings == settings && cache.scannedProjects == scanned);
  cache.scanSettings = std::move(settings);
  cache.scannedProjects = std::move(scanned);
  cache.scannedAt = std::chrono::steady_clock::now();
  if (changed) h.emit("projects-changed", nullptr);
  return changed;
}

Rescanner::Rescanner(host::Host& h, ProjectCache& cache, std::chrono::milliseconds tick,
                     std::chrono::milliseconds max_age)
    : h_(h), cache_(cache), tick_(tick), max_age_(max_age) {}

Rescanner::~Rescanner() {
  stop();
}

void Rescanner::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    while (true) {
      rescan_pass(h_, cache_, max_age_);
      std::unique_lock lk(mu_);
      // Sleeps for one tick but wakes at once on stop; the predicate also catches a stop made
      // before the wait began.
      if (cv_.wait_for(lk, tick_, [this] { return stopping_; })) return;
    }
  });
}

void Rescanner::stop() {
  {
    std::lock_guard lk(mu_);
    // Nothing here clears the flag, so a start after stop would run one pass and end.
    stopping_ = true;
  }
  cv_.notify_all();
  // Waits for a pass already under way, since the thread uses this object's members.
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantle::projects
