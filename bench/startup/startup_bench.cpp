// Start-up benchmark (not a test): time from process start to the page's
// first set_hit_rect, and the resident memory of the program with its web
// processes after 5 s idle. Both beside the floor: a bare GTK + WebKitGTK
// window loading a 1 KiB page from a custom scheme. Medians of several runs.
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

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

std::int64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::set<pid_t> tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    std::getline(st, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t pp = 0;
    rest >> state >> pp;
    parent[std::stoi(name)] = pp;
  }
  std::set<pid_t> out{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto& [p, pp] : parent)
      if (out.count(pp) && !out.count(p)) grew = out.insert(p).second || grew;
  }
  return out;
}

long field_kib(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}

struct Memory {
  double rss_mib = 0, pss_mib = 0;
  int processes = 0;
};

Memory memory_of(pid_t root) {
  Memory m;
  for (pid_t p : tree(root)) {
    fs::path dir = fs::path("/proc") / std::to_string(p);
    m.rss_mib += field_kib(dir / "status", "VmRSS:") / 1024.0;
    m.pss_mib += field_kib(dir / "smaps_rollup", "Pss:") / 1024.0;
    ++m.processes;
  }
  return m;
}

struct Sample {
  double start_ms = 0;
  Memory mem;
};

Sample run_vantle(const Session& s) {
  App app(s, VANTLE_PROGRAM);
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

Sample run_floor(const Session& s) {
  Scratch dir;
  auto env = s.env(dir.path());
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
      "%-26s Vantle median %8.1f %s (min %.1f, max %.1f) | floor median %8.1f %s (min %.1f, max "
      "%.1f) | ratio %.2f\n",
      what, a.median, unit, a.min, a.max, b.median, unit, b.min, b.max, a.median / b.median);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  try {
    Session s(true);
    std::vector<double> t_ours, t_floor, rss_ours, rss_floor, pss_ours, pss_floor;
    for (int i = 0; i < runs; ++i) {
      // Interleaved so both see the same machine load.
      auto o = run_vantle(s);
      auto f = run_floor(s);
      std::printf(
          "run %d: Vantle %.0f ms, %.1f MiB RSS (%d processes) | floor %.0f ms, %.1f MiB RSS (%d "
          "processes)\n",
          i + 1, o.start_ms, o.mem.rss_mib, o.mem.processes, f.start_ms, f.mem.rss_mib,
          f.mem.processes);
      std::fflush(stdout);
      t_ours.push_back(o.start_ms);
      t_floor.push_back(f.start_ms);
      rss_ours.push_back(o.mem.rss_mib);
      rss_floor.push_back(f.mem.rss_mib);
      pss_ours.push_back(o.mem.pss_mib);
      pss_floor.push_back(f.mem.pss_mib);
    }
    report("start to first hit rect", "ms", t_ours, t_floor);
    report("RSS after 5 s idle", "MiB", rss_ours, rss_floor);
    report("PSS after 5 s idle", "MiB", pss_ours, pss_floor);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_startup: %s\n", e.what());
    return 1;
  }
}
