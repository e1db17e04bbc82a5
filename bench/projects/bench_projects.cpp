// Times scan_projects over a generated tree: 100 group folders of 100 folders
// each (10,000), 300 of them git repositories with a GitHub origin. Beside it,
// measured in the same run, the floor: a bare recursive readdir walk of the
// same tree. "Cold" runs drop the kernel's caches first when the system lets
// us (root and a writable /proc/sys/vm/drop_caches); otherwise that is said.
// Usage: bench_projects [runs] [folder]
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/measure.h"
#include "projects/scan.h"

namespace fs = std::filesystem;
using vantle::bench::measure;
using vantle::bench::print_beside_floor;
using vantle::bench::Stats;
using namespace vantle::projects;

namespace {

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

void generate(const fs::path& root) {
  int repos = 0;
  for (int g = 0; g < 100; ++g) {
    for (int i = 0; i < 100; ++i) {
      fs::path dir = root / ("group" + std::to_string(g)) / ("folder" + std::to_string(i));
      fs::create_directories(dir);
      write(dir / "notes.txt", "x");
      // Every 33rd folder is a repository, up to 300.
      if ((g * 100 + i) % 33 == 0 && repos < 300) {
        ++repos;
        fs::create_directories(dir / ".git");
        write(dir / ".git" / "HEAD", "ref: refs/heads/main\n");
        write(dir / ".git" / "config",
              "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/acme/r" +
                  std::to_string(repos) + ".git\n");
        write(dir / ".git" / "index", "DIRC");
        write(dir / "package.json", "{}");
      }
    }
  }
}

std::size_t bare_walk(const fs::path& dir) {
  std::size_t n = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    ++n;
    if (e->d_type == DT_DIR) n += bare_walk(dir / e->d_name);
  }
  ::closedir(d);
  return n;
}

bool drop_caches() {
  ::sync();
  int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, "3", 1) == 1;
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  fs::path base = argc > 2 ? fs::path(argv[2])
                           : fs::temp_directory_path() /
                                 ("vantle-bench-projects-" + std::to_string(::getpid()));
  fs::path root = base / "root";
  generate(root);
  ProjectScanSettings s;
  s.roots = {root.string()};
  s.depth = 2;
  std::size_t found = scan_projects(s).size();
  std::size_t entries = bare_walk(root);
  std::printf("tree: %zu entries, 10000 folders; scan found %zu projects; %d runs\n", entries,
              found, runs);

  bool can_drop = drop_caches();
  if (can_drop) {
    auto cold = measure(runs, drop_caches, [&] { scan_projects(s); });
    auto cold_floor = measure(runs, drop_caches, [&] { bare_walk(root); });
    print_beside_floor("scan, cold caches", cold, cold_floor);
  } else {
    std::printf(
        "cold caches: cannot drop the kernel's caches here (no writable "
        "/proc/sys/vm/drop_caches)\n");
    // The nearest to cold: a fresh tree, scanned once, beside a walk of another fresh tree.
    fs::path fresh = base / "fresh";
    generate(fresh);
    fs::path fresh2 = base / "fresh2";
    generate(fresh2);
    ProjectScanSettings f = s;
    f.roots = {fresh.string()};
    auto first = measure(1, {}, [&] { scan_projects(f); });
    auto first_floor = measure(1, {}, [&] { bare_walk(fresh2); });
    print_beside_floor("scan, first after creation", first, first_floor);
  }
  auto warm = measure(runs, {}, [&] { scan_projects(s); });
  auto warm_floor = measure(runs, {}, [&] { bare_walk(root); });
  print_beside_floor("scan, warm caches", warm, warm_floor);
  if (argc <= 2) fs::remove_all(base);
  return found == 300 ? 0 : 1;
}
