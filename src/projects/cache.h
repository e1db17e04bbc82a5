#pragma once
// The project list the user sees is never computed on request: a rescan
// thread keeps the last scan here and tells the page when it changed.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/host.h"
#include "projects/scan.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::projects {

struct ProjectCache {
  std::mutex mu;
  std::optional<ProjectScanSettings> scanSettings;
  std::vector<Project> scannedProjects;
  std::chrono::steady_clock::time_point scannedAt{};
};

// The inputs of a scan from the settings in force and state.json.
ProjectScanSettings current_scan_settings(host::Host& h);

// The cached list with pins and opening times, pinned first, then by last
// opening, then by modification (ties keep the scan order).
std::vector<Project> list_projects(host::Host& h, ProjectCache& cache);
ordered_json projects_json(const std::vector<Project>& projects);
// The canonical folder of a listed project whose `path` is exactly `path`.
Result<std::filesystem::path> find_listed_project(host::Host& h, ProjectCache& cache,
                                                  const std::string& path);
std::string project_missing_error();

// One pass of the rescan thread; true when it stored a changed list (and emitted).
bool rescan_pass(host::Host& h, ProjectCache& cache, std::chrono::milliseconds max_age);

// The rescan thread: a pass every tick until stopped.
class Rescanner {
 public:
  Rescanner(host::Host& h, ProjectCache& cache, std::chrono::milliseconds tick,
            std::chrono::milliseconds max_age);
  ~Rescanner();
  void start();
  void stop();

 private:
  host::Host& h_;
  ProjectCache& cache_;
  std::chrono::milliseconds tick_, max_age_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vantle::projects
