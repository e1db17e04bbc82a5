// Idle benchmark (not a test): CPU seconds per minute that the program and
// its web processes use while nobody touches the bar, compact, peeking (a
// due reminder, which stays until it is answered) and expanded, each after
// it has come to rest. Beside it the floor: a bare GTK + WebKitGTK window
// showing a static page, measured the same way in the same run, and that
// window see-through with the bar's drift on one glyph (the motion alone).
// Under Xvfb
// with a compositor and software rendering, as on a machine without a GPU.
// Resident memory (PSS) of each state is printed beside.
//
//   vantle_bench_idle [runs] [seconds]     (default 3 runs of 30 s per state)
//   vantle_bench_idle drift [seconds]      (the drift drawn in held steps beside
//                                           smooth: pixels and CPU per step count)
//   vantle_bench_idle openings [count]     (the web process's memory after 8
//                                           openings of the panel and after
//                                           `count` more: what each one keeps)
//
// Needs a build with VANTLE_TEST_HOOKS (the control socket); use a release
// build for figures that mean something.
#include <cstdio>
#include <fstream>

#include "../support/measure.h"
#include "../support/processes.h"
#include "../support/program.h"
#include "e2e/harness.h"

using namespace vantle::e2e;
using vantle::bench::home_env;
using vantle::bench::load_average;
using vantle::bench::Memory;
using vantle::bench::memory_of;
using vantle::bench::process_tree;

namespace {

struct Usage {
  double cpu_per_min = 0;  // CPU seconds per minute, all processes
  double by_kind[3] = {0, 0, 0};
  Memory mem;
};

// CPU used by the tree over `seconds`, per minute. Processes that come and
// go meanwhile count with what they used inside the window.
Usage usage_over(pid_t root, double seconds) {
  std::map<pid_t, double> before;
  for (pid_t p : process_tree(root)) before[p] = vantle::bench::cpu_seconds(p);
  double t0 = vantle::bench::now_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(long(seconds * 1000)));
  Usage u;
  double elapsed_min = (vantle::bench::now_ms() - t0) / 60000.0;
  for (pid_t p : process_tree(root)) {
    double used = vantle::bench::cpu_seconds(p) - (before.count(p) ? before[p] : 0.0);
    fs::path dir = fs::path("/proc") / std::to_string(p);
    u.by_kind[vantle::bench::process_kind(dir)] += used / elapsed_min;
    u.cpu_per_min += used / elapsed_min;
  }
  u.mem = memory_of(root);
  return u;
}

std::string page(App& app, const std::string& body) {
  auto r = app.raw(json{{"js", body}});
  return r.contains("ok") && r["ok"].is_string() ? r["ok"].get<std::string>() : r.dump();
}

std::string pill_state(App& app) {
  return page(app, "return document.querySelector('.pill')?.dataset.state ?? 'none';");
}

void await_state(App& app, const std::string& want) {
  for (int i = 0; i < 600; ++i) {
    if (pill_state(app) == want) return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("the pill never became " + want + " (it is " + pill_state(app) + ")");
}

struct Run {
  Usage compact, peek, expanded, floor, drift_floor;
};

// Long enough after a state change for its motion, the memory saving (5 s
// compact) and whatever the change loaded.
constexpr auto kRest = 8s;

// Started, the page drawn, compact and at rest.
void start_at_rest(App& app) {
  app.start(120s);
  if (!app.wait_page(120s)) throw std::runtime_error("the page never called set_hit_rect");
  await_state(app, "compact");
  std::this_thread::sleep_for(kRest);
}

// The bare window at rest; with `drift`, see-through and drawing the bar's
// drift on one glyph: the cost of that motion alone.
Usage floor_usage(const Session& s, double seconds, bool drift) {
  Scratch dir;
  auto env = s.env(dir / "home");
  for (auto& [k, v] : home_env(s, dir / "home")) env[k] = v;
  std::vector<std::string> argv{VANTLE_FLOOR};
  if (drift) argv.push_back("--drift");
  Child c(argv, env, dir / "out");
  bool ready = false;
  for (int i = 0; i < 2400 && !ready; ++i) {
    std::ifstream in(dir / "out");
    std::string word;
    while (in >> word) ready = ready || word == "ready";
    if (!ready) std::this_thread::sleep_for(25ms);
  }
  if (!ready) throw std::runtime_error("the floor page never reported");
  std::this_thread::sleep_for(kRest);
  return usage_over(c.pid(), seconds);
}

Run run_once(const Session& s, double seconds) {
  Run r;
  {
    Scratch dir;
    App app(s, VANTLE_PROGRAM, home_env(s, dir / "home"), dir / "data");
    start_at_rest(app);
    r.compact = usage_over(app.process().pid(), seconds);

    auto made = app.call(
        "mutate_task",
        {{"change", {{"kind", "create"}, {"value", {{"text", "Call the bank"}, {"due", 1000}}}}}});
    if (!made.contains("ok")) throw std::runtime_error("mutate_task: " + made.dump());
    page(app, "window.__VANTLE__.emit('tasks-due', null); return 'sent';");
    await_state(app, "peek");
    std::this_thread::sleep_for(kRest);
    r.peek = usage_over(app.process().pid(), seconds);

    page(app, "window.__VANTLE__.emit('vantle-toggle', null); return 'sent';");
    await_state(app, "expanded");
    std::this_thread::sleep_for(kRest);
    r.expanded = usage_over(app.process().pid(), seconds);
    if (pill_state(app) != "expanded")
      throw std::runtime_error("the panel closed while it was measured");
  }
  r.floor = floor_usage(s, seconds, false);
  r.drift_floor = floor_usage(s, seconds, true);
  return r;
}

// The drift drawn smooth (ease-in-out, every frame) and held in steps, at
// the same phases: how far the pictures of the compact glyph differ.
// Page script: the stepped keyframes for n held positions each way, placed
// where the smooth curve is within half a step of them.
const char* kDriftScript = R"JS(
  const ease = (x) => {
    const b = (p1, p2, t) => 3 * p1 * t * (1 - t) ** 2 + 3 * p2 * t * t * (1 - t) + t ** 3;
    let lo = 0, hi = 1;
    for (let i = 0; i < 50; i++) { const m = (lo + hi) / 2; if (b(0.42, 0.58, m) < x) lo = m; else hi = m; }
    return b(0, 1, (lo + hi) / 2);
  };
  const inv = (y) => { let lo = 0, hi = 1; for (let i = 0; i < 50; i++) { const m = (lo + hi) / 2; if (ease(m) < y) lo = m; else hi = m; } return (lo + hi) / 2; };
  const at = (p) => `transform: translateY(${-1.5 * p}px) rotate(${-5 * p}deg)`;
  const stepped = (n) => {
    const k = [`0% { ${at(0)} }`];
    for (let i = 1; i <= n; i++) k.push(`${(inv((i - 0.5) / n) / 2) * 100}% { ${at(i / n)} }`);
    for (let i = n - 1; i >= 0; i--) k.push(`${(1 - inv((i + 0.5) / n) / 2) * 100}% { ${at(i / n)} }`);
    return `@keyframes drift-${n} { ${k.join(" ")} 100% { ${at(0)} } }`;
  };
  let style = document.getElementById("drift-probe");
  if (!style) {
    style = document.createElement("style");
    style.id = "drift-probe";
    style.textContent = `@keyframes drift-smooth { 50% { ${at(1)} } }` + [2, 3, 4, 6, 8, 12, 16].map(stepped).join("\n");
    document.head.appendChild(style);
  }
)JS";

struct Gap {
  int max = 0;      // largest channel difference
  int visible = 0;  // pixels that differ by more than 8 in a channel
};

Gap gap(const Image& a, const Image& b) {
  Gap g;
  for (int y = 0; y < a.h && y < b.h; ++y)
    for (int x = 0; x < a.w && x < b.w; ++x) {
      auto p = a.at(x, y), q = b.at(x, y);
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(p[c] - q[c]));
      g.max = std::max(g.max, d);
      g.visible += d > 8;
    }
  return g;
}

// The compact glyph drawn with `animation` (a CSS animation value), or with
// the program's own drift paused at `at_ms` when it is empty.
Image glyph_with(App& app, const Session& s, std::pair<int, int> win, const std::string& animation,
                 double at_ms) {
  std::string set =
      animation.empty()
          ? "m.style.animation = ''; const a = m.getAnimations()[0]; a.pause(); a.currentTime = " +
                std::to_string(at_ms) + ";"
          : "m.style.animation = " + json(animation).dump() + ";";
  page(app, std::string(kDriftScript) +
                "const m = document.querySelector('.layer.compact .mascot');" + set +
                "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                "return 'drawn';");
  std::this_thread::sleep_for(250ms);  // the compositor's next frame
  return grab_screen(s, win.first + 318, win.second, 64, 28);
}

void drift_report(const Session& s, double seconds) {
  Scratch dir;
  App app(s, VANTLE_PROGRAM, home_env(s, dir / "home"), dir / "data");
  start_at_rest(app);
  auto win = app.window_position();
  if (!win) throw std::runtime_error("the bar window was not found");
  const int steps[] = {2, 3, 4, 6, 8, 12, 16};
  const int phases = 48;
  std::map<int, Gap> worst;
  Gap program;
  for (int i = 0; i < phases; ++i) {
    double t = 3800.0 * i / phases;
    std::string delay = std::to_string(-t / 1000) + "s";
    Image ref =
        glyph_with(app, s, *win, "drift-smooth 3.8s ease-in-out " + delay + " infinite paused", 0);
    for (int n : steps) {
      Image img = glyph_with(
          app, s, *win,
          "drift-" + std::to_string(n) + " 3.8s step-end " + delay + " infinite paused", 0);
      Gap g = gap(ref, img);
      worst[n].max = std::max(worst[n].max, g.max);
      worst[n].visible = std::max(worst[n].visible, g.visible);
    }
    Gap g = gap(ref, glyph_with(app, s, *win, "", t));
    program.max = std::max(program.max, g.max);
    program.visible = std::max(program.visible, g.visible);
  }
  std::printf("drift, stepped beside smooth at the same phase (%d phases; the worst of them):\n",
              phases);
  for (int n : steps) {
    page(app, std::string(kDriftScript) +
                  "document.querySelector('.layer.compact .mascot').style.animation = 'drift-" +
                  std::to_string(n) + " 3.8s step-end infinite'; return 'set';");
    std::this_thread::sleep_for(2s);
    Usage u = usage_over(app.process().pid(), seconds);
    std::printf(
        "  %2d held positions each way (%2d changes per 3.8 s): largest channel gap %3d, "
        "pixels off by more than 8: %3d | compact CPU %.3f s/min\n",
        n, 2 * n, worst[n].max, worst[n].visible, u.cpu_per_min);
  }
  page(app, std::string(kDriftScript) +
                "document.querySelector('.layer.compact .mascot').style.animation = 'drift-smooth "
                "3.8s ease-in-out infinite'; return 'set';");
  std::this_thread::sleep_for(2s);
  Usage smooth = usage_over(app.process().pid(), seconds);
  page(app, "document.querySelector('.layer.compact .mascot').style.animation = ''; return 'set';");
  std::this_thread::sleep_for(2s);
  Usage own = usage_over(app.process().pid(), seconds);
  std::printf("  smooth (every frame): compact CPU %.3f s/min\n", smooth.cpu_per_min);
  std::printf(
      "  the program's drift: largest channel gap %d, pixels off by more than 8: %d | compact CPU "
      "%.3f s/min\n",
      program.max, program.visible, own.cpu_per_min);
}

vantle::bench::Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double med = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return {med, v.front(), v.back()};
}

void report(const std::string& what, const char* unit, const std::vector<double>& ours,
            const std::vector<double>& floor) {
  auto a = stats(ours), b = stats(floor);
  std::printf(
      "%-34s median %7.3f %s (min %.3f, max %.3f) | floor median %7.3f %s (min %.3f, "
      "max %.3f)\n",
      what.c_str(), a.median, unit, a.min, a.max, b.median, unit, b.min, b.max);
}

}  // namespace

// The panel opened and closed `count` times, each drawn in full.
void open_and_close(App& app, int count) {
  for (int i = 0; i < count; ++i) {
    page(app, "window.__VANTLE__.emit('vantle-toggle', null); return 'sent';");
    await_state(app, "expanded");
    std::this_thread::sleep_for(800ms);
    page(app, "window.__VANTLE__.emit('vantle-toggle', null); return 'sent';");
    await_state(app, "compact");
    std::this_thread::sleep_for(800ms);
  }
}

// What the first openings bring (code, fonts, layers) stays; after that the
// web process should keep nothing more for each opening.
void openings_report(const Session& s, int count) {
  Scratch dir;
  App app(s, VANTLE_PROGRAM, home_env(s, dir / "home"), dir / "data");
  start_at_rest(app);
  auto web_mib = [&] {
    return memory_of(app.process().pid()).pss_by_kind[vantle::bench::kWebProcess];
  };
  double start = web_mib();
  open_and_close(app, 8);
  double settled = web_mib();
  open_and_close(app, count);
  std::this_thread::sleep_for(kRest);
  double after = web_mib();
  std::printf(
      "web process PSS: at start %.1f MiB, after 8 openings %.1f MiB, after %d more %.1f MiB "
      "(%+.2f MiB per opening)\n",
      start, settled, count, after, (after - settled) / count);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "openings") {
    try {
      Session s(true);
      std::printf("load average before: %s\n", load_average().c_str());
      openings_report(s, argc > 2 ? std::max(1, std::atoi(argv[2])) : 24);
      std::printf("load average after: %s\n", load_average().c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_idle: %s\n", e.what());
      return 1;
    }
  }
  bool drift = argc > 1 && std::string(argv[1]) == "drift";
  int runs = argc > 1 && !drift ? std::max(1, std::atoi(argv[1])) : 3;
  double seconds = argc > 2 ? std::max(5.0, std::atof(argv[2])) : 30.0;
  try {
    Session s(true);
    if (drift) {
      std::printf("load average before: %s\n", load_average().c_str());
      drift_report(s, seconds);
      std::printf("load average after: %s\n", load_average().c_str());
      return 0;
    }
    std::printf("load average before: %s\n", load_average().c_str());
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) {
      all.push_back(run_once(s, seconds));
      const Run& r = all.back();
      std::printf(
          "run %d (CPU s/min, PSS MiB): compact %.3f, %.1f | peek %.3f, %.1f | expanded %.3f, "
          "%.1f | floor %.3f, %.1f | drift alone %.3f, %.1f\n",
          i + 1, r.compact.cpu_per_min, r.compact.mem.pss_mib, r.peek.cpu_per_min,
          r.peek.mem.pss_mib, r.expanded.cpu_per_min, r.expanded.mem.pss_mib, r.floor.cpu_per_min,
          r.floor.mem.pss_mib, r.drift_floor.cpu_per_min, r.drift_floor.mem.pss_mib);
      std::fflush(stdout);
    }
    std::printf("load average after: %s\n", load_average().c_str());
    std::vector<double> floor_cpu, floor_pss;
    for (auto& r : all)
      floor_cpu.push_back(r.floor.cpu_per_min), floor_pss.push_back(r.floor.mem.pss_mib);
    // CPU seconds per minute / 60 = the share of one core.
    std::printf("(CPU s/min ÷ 60 = share of one core; 1.8 s/min = 0.03 core)\n");
    {
      std::vector<double> d;
      for (auto& r : all) d.push_back(r.drift_floor.cpu_per_min);
      report("the drift alone: CPU", "s/min", d, floor_cpu);
    }
    for (auto [name, pick] : {std::pair<const char*, Usage Run::*>{"compact", &Run::compact},
                              {"peek", &Run::peek},
                              {"expanded", &Run::expanded}}) {
      std::vector<double> cpu, pss, kinds[3];
      for (auto& r : all) {
        cpu.push_back((r.*pick).cpu_per_min);
        pss.push_back((r.*pick).mem.pss_mib);
        for (int k = 0; k < 3; ++k) kinds[k].push_back((r.*pick).by_kind[k]);
      }
      report(std::string(name) + ": CPU", "s/min", cpu, floor_cpu);
      for (int k = 0; k < 3; ++k) {
        std::vector<double> fk;
        for (auto& r : all) fk.push_back(r.floor.by_kind[k]);
        report(std::string(name) + ":   " + vantle::bench::kProcessKindNames[k], "s/min", kinds[k],
               fk);
      }
      report(std::string(name) + ": PSS", "MiB", pss, floor_pss);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_idle: %s\n", e.what());
    return 1;
  }
}
