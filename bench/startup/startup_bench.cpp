// Start-up benchmark (not a test): time from process start to the page's
// first set_hit_rect, and the resident memory of the program with its web
// processes after 5 s idle. Both beside the floor: a bare GTK + WebKitGTK
// window loading a 1 KiB page from a custom scheme. Medians of several runs.
// Each run starts the program twice with one home and one data folder: the
// first-ever start (both empty: the files of a first start are written, and
// the desktop's caches, such as the GL shader cache, are cold) and a second
// start (everything there already). The floor is started twice the same way.
// The machine's load is printed beside.
//
//   vantle_bench_startup [runs]     (default 5)
//
// Needs a build with VANTLE_TEST_HOOKS (the control socket); use a release
// build for figures that mean something.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "../support/measure.h"
#include "../support/processes.h"
#include "../support/program.h"
#include "e2e/harness.h"

using namespace vantle::e2e;
using vantle::bench::home_env;
using vantle::bench::load_average;
using vantle::bench::Memory;
using vantle::bench::memory_of;

namespace {

std::int64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Sample {
  double start_ms = 0;
  Memory mem;
};

Sample run_vantle(const Session& s, const fs::path& home, const fs::path& data_dir) {
  App app(s, VANTLE_PROGRAM, home_env(s, home), data_dir);
  std::int64_t t0 = mono_ns();
  app.start(120s);
  std::int64_t first = 0;
  for (int i = 0; i < 1200 && !first; ++i) {
    auto r = app.raw(json{{"probe", "page"}});
    auto& f = r["ok"]["firstCommandNs"];
    if (f.contains("set_hit_rect"))
      first = f["set_hit_rect"].get<std::int64_t>();
    else
      std::this_thread::sleep_for(25ms);
  }
  if (!first) throw std::runtime_error("the page never called set_hit_rect");
  std::this_thread::sleep_for(5s);
  return Sample{(first - t0) / 1e6, memory_of(app.process().pid())};
}

Sample run_floor(const Session& s, const fs::path& home) {
  Scratch dir;
  auto env = s.env(home);
  for (auto& [k, v] : home_env(s, home)) env[k] = v;
  std::int64_t t0 = mono_ns();
  Child c({VANTLE_FLOOR}, env, dir / "out");
  std::int64_t first = 0;
  for (int i = 0; i < 2400 && !first; ++i) {
    std::ifstream in(dir / "out");
    std::string word;
    long long ns = 0;
    while (in >> word)
      if (word == "ready" && in >> ns) first = ns;
    if (!first) std::this_thread::sleep_for(25ms);
  }
  if (!first) throw std::runtime_error("the floor page never reported");
  std::this_thread::sleep_for(5s);
  return Sample{(first - t0) / 1e6, memory_of(c.pid())};
}

struct Stats {
  double median, min, max;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double med = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return {med, v.front(), v.back()};
}

void report(const char* what, const char* unit, const std::vector<double>& ours,
            const std::vector<double>& floor) {
  auto a = stats(ours), b = stats(floor);
  std::printf(
      "%-36s Vantle median %8.1f %s (min %.1f, max %.1f) | floor median %8.1f %s (min %.1f, max "
      "%.1f) | ratio %.2f\n",
      what, a.median, unit, a.min, a.max, b.median, unit, b.min, b.max, a.median / b.median);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  try {
    Session s(true);
    std::printf("load average before: %s\n", load_average().c_str());
    struct Series {
      std::vector<double> ms, rss, pss, anon, kind[3];
      void add(const Sample& x) {
        ms.push_back(x.start_ms);
        rss.push_back(x.mem.rss_mib);
        pss.push_back(x.mem.pss_mib);
        anon.push_back(x.mem.anon_mib);
        for (int k = 0; k < 3; ++k) kind[k].push_back(x.mem.pss_by_kind[k]);
      }
    } first, second, floor, floor2;
    for (int i = 0; i < runs; ++i) {
      // Interleaved so all see the same machine load.
      Scratch dir, floor_dir;
      auto a = run_vantle(s, dir / "home", dir / "data");
      auto b = run_vantle(s, dir / "home", dir / "data");
      auto f = run_floor(s, floor_dir / "home");
      auto g = run_floor(s, floor_dir / "home");
      std::printf(
          "run %d: Vantle first start %.0f ms, %.1f MiB PSS, %.1f MiB anon | second start %.0f ms, "
          "%.1f MiB PSS, %.1f MiB anon (%d processes) | floor %.0f ms, %.1f MiB PSS, %.1f MiB anon "
          "(%d processes) | floor again %.0f ms, %.1f MiB PSS, %.1f MiB anon\n",
          i + 1, a.start_ms, a.mem.pss_mib, a.mem.anon_mib, b.start_ms, b.mem.pss_mib,
          b.mem.anon_mib, b.mem.processes, f.start_ms, f.mem.pss_mib, f.mem.anon_mib,
          f.mem.processes, g.start_ms, g.mem.pss_mib, g.mem.anon_mib);
      std::fflush(stdout);
      first.add(a);
      second.add(b);
      floor.add(f);
      floor2.add(g);
    }
    std::printf("load average after: %s\n", load_average().c_str());
    // Each start beside the floor's start of the same kind.
    report("first start: to hit rect", "ms", first.ms, floor.ms);
    report("second start: to hit rect", "ms", second.ms, floor2.ms);
    report("first start: RSS idle 5 s", "MiB", first.rss, floor.rss);
    report("second start: RSS idle 5 s", "MiB", second.rss, floor2.rss);
    report("first start: PSS idle 5 s", "MiB", first.pss, floor.pss);
    report("second start: PSS idle 5 s", "MiB", second.pss, floor2.pss);
    report("first start: anon PSS idle 5 s", "MiB", first.anon, floor.anon);
    report("second start: anon PSS idle 5 s", "MiB", second.anon, floor2.anon);
    // Where the difference is.
    const auto& kinds = vantle::bench::kProcessKindNames;
    for (int k = 0; k < 3; ++k) {
      std::string what = std::string("first start: PSS ") + kinds[k];
      report(what.c_str(), "MiB", first.kind[k], floor.kind[k]);
      what = std::string("second start: PSS ") + kinds[k];
      report(what.c_str(), "MiB", second.kind[k], floor2.kind[k]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_startup: %s\n", e.what());
    return 1;
  }
}
