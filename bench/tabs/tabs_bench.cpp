// Tab-switch benchmark (not a test): a click on a tab button → the first
// frame on the screen that shows the new tab, and the frame from which the
// picture no longer changes (settled), for each of the six tabs in turn.
// Beside it the floor: a bare WebKitGTK page swapping its list for another
// on a click, measured the same way in the same run. The program runs with
// full motion and with reduced motion; the difference between the two is
// what the list entrance costs, the rest is rendering.
//
//   vantle_bench_tabs [rounds]     (default 5)
//
// TABS_ONLY=full or TABS_ONLY=reduced runs the program in that motion only
// (no floor); TABS_EXTRA_JS is run in the page before the switches, to
// weigh one part of the page (a style that stops an animation, say).
// Beside what the screen shows, the page reports when it handled the click,
// laid out, began and painted its next frame: what comes after that is the
// compositor and the window system.
//
// The screen under the panel is read straight from the X server many times
// a second. A frame "shows the new tab" when the panel differs from the
// picture before the click by at least half as much as the settled picture
// does and holds at least half the settled picture's ink; a blank panel, or
// the old tab, does not count.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "../support/measure.h"
#include "e2e/harness.h"

using namespace vantle::e2e;
using vantle::bench::load_average;
using vantle::bench::now_ms;

namespace {

struct Rect {
  int x, y, w, h;
};

// Every second pixel of every second line, as one number per pixel (r+g+b
// kept apart by weights so colours of the same sum differ).
struct Frame {
  double at = 0;
  std::vector<int> px;
};

class Screen {
 public:
  explicit Screen(const Session& s) : d_(XOpenDisplay(s.display().c_str())) {
    if (!d_) throw std::runtime_error("cannot open " + s.display());
  }
  ~Screen() { XCloseDisplay(d_); }
  Frame grab(const Rect& r) {
    Frame f;
    XImage* xi = XGetImage(d_, DefaultRootWindow(d_), r.x, r.y, unsigned(r.w), unsigned(r.h),
                           AllPlanes, ZPixmap);
    f.at = now_ms();
    if (!xi) return f;
    f.px.reserve(std::size_t(r.w / 2) * std::size_t(r.h / 2));
    for (int j = 0; j + 1 < r.h; j += 2) {
      auto* line =
          reinterpret_cast<const std::uint32_t*>(xi->data + std::size_t(j) * xi->bytes_per_line);
      for (int i = 0; i + 1 < r.w; i += 2) f.px.push_back(int(line[i] & 0xffffff));
    }
    XDestroyImage(xi);
    return f;
  }
  // The pointer goes there first and rests, so the click is the only news.
  void click(int x, int y) {
    move(x, y);
    std::this_thread::sleep_for(150ms);
    press();
  }
  void press() {
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XFlush(d_);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XFlush(d_);
  }

 private:
  Display* d_;
};

int distance(int a, int b) {
  return std::abs(((a >> 16) & 255) - ((b >> 16) & 255)) +
         std::abs(((a >> 8) & 255) - ((b >> 8) & 255)) + std::abs((a & 255) - (b & 255));
}

int changed(const Frame& a, const Frame& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.px.size() && i < b.px.size(); ++i)
    n += distance(a.px[i], b.px[i]) > 24;
  return n;
}

// The panel's own colour: the most frequent pixel of the settled picture.
int background(const Frame& f) {
  std::map<int, int> count;
  for (int p : f.px) ++count[p];
  int best = 0, n = -1;
  for (auto& [p, c] : count)
    if (c > n) best = p, n = c;
  return best;
}

int ink(const Frame& f, int bg) {
  int n = 0;
  for (int p : f.px) n += distance(p, bg) > 40;
  return n;
}

struct Switch {
  double first = -1, settled = -1;
  int frames = 0, change = 0, ink = 0;  // frames read; the settled picture's change and ink
};

// Clicks at (x, y) and watches `r` until the picture, once it has left the
// one before the click, has kept still for `quiet` ms (at most `limit`): a
// switch slower than `quiet` to show anything is still measured.
Switch measure_switch(Screen& scr, const Rect& r, int x, int y, double quiet = 700,
                      double limit = 4000) {
  scr.move(x, y);
  std::this_thread::sleep_for(150ms);
  Frame before = scr.grab(r);
  std::vector<Frame> frames;
  double t0 = now_ms();
  scr.press();
  double still_since = t0;
  bool left = false;
  while (now_ms() - t0 < limit) {
    Frame f = scr.grab(r);
    if (!frames.empty() && changed(f, frames.back()) > 0) still_since = f.at;
    left = left || changed(before, f) > 0;
    frames.push_back(std::move(f));
    if (left && frames.back().at - still_since > quiet) break;
  }
  Switch out;
  out.frames = int(frames.size());
  if (frames.empty()) return out;
  const Frame& last = frames.back();
  int bg = background(last);
  int want_change = changed(before, last), want_ink = ink(last, bg);
  out.change = want_change;
  out.ink = want_ink;
  for (const auto& f : frames) {
    if (changed(before, f) * 2 >= want_change && ink(f, bg) * 2 >= want_ink && want_change > 0) {
      out.first = f.at - t0;
      break;
    }
  }
  for (std::size_t i = frames.size(); i-- > 0;) {
    if (changed(frames[i], last) > 0) {
      out.settled = (i + 1 < frames.size() ? frames[i + 1].at : frames[i].at) - t0;
      break;
    }
    out.settled = frames[i].at - t0;
  }
  return out;
}

// What the page itself saw of a switch, from the click event: its handlers
// and the render they caused done (`handled`), the new layout done
// (`laid`), the next frame begun (`frame`), that frame's paint done
// (`painted`).
struct PageTimes {
  double handled = -1, laid = -1, frame = -1, painted = -1;
};

struct Series {
  std::vector<double> first, settled, handled, laid, frame, painted;
  void add(const Switch& s, const PageTimes& p = {}) {
    std::fprintf(stderr,
                 "  switch: first %7.1f ms, settled %7.1f ms, %d frames read, change %d, ink %d; "
                 "page: handled %6.1f, laid %6.1f, frame %6.1f, painted %6.1f\n",
                 s.first, s.settled, s.frames, s.change, s.ink, p.handled, p.laid, p.frame,
                 p.painted);
    if (s.first >= 0) first.push_back(s.first);
    if (s.settled >= 0) settled.push_back(s.settled);
    if (p.handled >= 0) handled.push_back(p.handled);
    if (p.laid >= 0) laid.push_back(p.laid);
    if (p.frame >= 0) frame.push_back(p.frame);
    if (p.painted >= 0) painted.push_back(p.painted);
  }
};

// Watches every click on the page: before its own handlers see it, and
// after (the page's render runs in between, at the end of its handler).
const char* kPageProbe = R"JS(
  window.__tabProbe = [];
  let t0 = 0, rec = {};
  window.addEventListener("click", () => {
    t0 = performance.now();
    rec = {};
    window.__tabProbe.push(rec);
    requestAnimationFrame(() => {
      rec.frame = performance.now() - t0;
      setTimeout(() => { rec.painted = performance.now() - t0; });
    });
  }, true);
  window.addEventListener("click", () => {
    rec.handled = performance.now() - t0;
    void document.body.offsetHeight;
    rec.laid = performance.now() - t0;
  });
  return true;)JS";

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void line(const char* what, const std::vector<double>& v) {
  if (v.empty()) {
    std::printf("  %-30s n/a\n", what);
    return;
  }
  std::printf("  %-30s median %6.1f ms (min %6.1f, max %6.1f, n %zu)\n", what, median(v),
              *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
              v.size());
}

const char* kTabs[] = {"shots", "projects", "snippets", "tasks", "mail", "hosts"};

json page_js(App& app, const std::string& body) {
  auto r = app.raw(json{{"js", body}});
  if (!r.contains("ok")) throw std::runtime_error("page: " + r.dump());
  return r["ok"];
}

void wait_page(App& app, const std::string& expr, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto r = app.raw(json{{"js", "return !!(" + expr + ");"}});
    if (r.contains("ok") && r["ok"] == true) return;
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("the page never reached: " + expr + "\n" + app.stderr_text());
}

void call(App& app, const std::string& cmd, const json& args) {
  auto r = app.call(cmd, args);
  if (!r.contains("ok")) throw std::runtime_error(cmd + ": " + r.dump());
}

// Rows for every tab: screenshots, project folders, snippets, tasks, hosts
// (mail stays empty: it shows its empty state).
void seed_files(const fs::path& data, const fs::path& projects) {
  fs::create_directories(data / "screens");
  for (int i = 0; i < 16; ++i) {
    Image img;
    img.w = 320;
    img.h = 200;
    img.rgb.resize(std::size_t(img.w * img.h * 3));
    for (std::size_t p = 0; p < img.rgb.size(); ++p)
      img.rgb[p] = (unsigned char)((p / 3 * (i + 1)) % 251);
    char name[64];
    std::snprintf(name, sizeof name, "shot-2026-01-01_10-%02d-00.png", i);
    write_png(img, data / "screens" / name);
  }
  for (int i = 0; i < 20; ++i)
    fs::create_directories(projects / ("project-" + std::to_string(i)) / ".git");
}

void seed_records(App& app) {
  for (int i = 0; i < 24; ++i)
    call(app, "mutate_task",
         {{"change",
           {{"kind", "create"}, {"value", {{"text", "Task number " + std::to_string(i + 1)}}}}}});
  for (int i = 0; i < 24; ++i)
    call(app, "mutate_snippet",
         {{"change",
           {{"kind", "create"},
            {"value",
             {{"group", "git"},
              {"title", "Command " + std::to_string(i + 1)},
              {"text", "git log -" + std::to_string(i)}}}}}});
  for (int i = 0; i < 16; ++i)
    call(app, "save_host",
         {{"host",
           {{"name", "host-" + std::to_string(i)},
            {"address", "10.0.0." + std::to_string(i + 1)},
            {"kind", "ssh"},
            {"user", "deploy"}}}});
}

// The program with the panel open, every tab visited once; the six switches
// of a round, each from the tab before.
Series run_program(const Session& s, bool reduce_motion, int rounds) {
  Scratch dir;
  fs::path data = dir / "data", projects = dir / "projects";
  seed_files(data, projects);
  std::ofstream(data / "config.json") << json{
      {"uiLang", "en"},
      {"reduceMotion", reduce_motion},
      {"projectRoots", {projects.string()}}}.dump();
  App app(s, VANTLE_PROGRAM, {}, data);
  app.start(120s);
  wait_page(app, "document.documentElement.lang === 'en' && document.querySelector('.pill')");
  seed_records(app);
  page_js(app,
          "window.__VANTLE__.emit('sync-changed', null); window.__VANTLE__.emit('vantle-toggle', "
          "null); return true;");
  wait_page(app,
            "document.querySelector('.pill')?.dataset.state === 'expanded' && "
            "document.querySelector('#tab-hosts')");
  auto pos = app.window_position();
  if (!pos) throw std::runtime_error("no window");
  Screen scr(s);
  // Where the panel and the tab buttons are once the pill has stopped
  // changing size (it follows the tab's content, and the header with it).
  auto boxes = [&] {
    json last;
    for (int i = 0; i < 100; ++i) {
      json now = page_js(app, R"JS(
        const box = (e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; };
        const tabs = ["shots", "projects", "snippets", "tasks", "mail", "hosts"];
        const panel = document.querySelector(".panel");
        return { panel: box(panel), pane: box(document.querySelector(".pane:not([hidden])") ?? panel),
                 tabs: tabs.map((t) => box(document.getElementById("tab-" + t))) };)JS");
      if (now == last) break;
      last = now;
      std::this_thread::sleep_for(100ms);
    }
    return last;
  };
  auto centre = [&](const json& b, int t) {
    auto tab = b["tabs"][t];
    return std::make_pair(pos->first + int(tab[0].get<double>() + tab[2].get<double>() / 2),
                          pos->second + int(tab[1].get<double>() + tab[3].get<double>() / 2));
  };
  // The top of the tab, below the notes that stand above every tab, where
  // its first rows show: a band small enough to be read from the X server
  // many times a second.
  auto band = [&](const json& b) {
    auto panel = b["panel"];
    int top = std::max(panel[1].get<double>(), b["pane"][1].get<double>()) + 0.5;
    return Rect{pos->first + int(panel[0].get<double>()), pos->second + top,
                int(panel[2].get<double>()), 160};
  };
  // Warm: each tab's code loaded and its rows drawn once.
  for (int t = 0; t < 6; ++t) {
    auto [x, y] = centre(boxes(), t);
    scr.click(x, y);
    wait_page(
        app,
        std::string("document.getElementById('tab-") + kTabs[t] +
            "').getAttribute('aria-selected') === 'true' && !document.querySelector('.part-wait')");
    std::this_thread::sleep_for(800ms);
  }
  page_js(app, kPageProbe);
  if (const char* x = getenv("TABS_EXTRA_JS")) page_js(app, x);
  Series out;
  for (int round = 0; round < rounds; ++round)
    for (int t = 0; t < 6; ++t) {
      json b = boxes();
      auto [x, y] = centre(b, t);
      auto sw = measure_switch(scr, band(b), x, y);
      if (page_js(app, "return document.querySelector('.pill')?.dataset.state;") != "expanded")
        throw std::runtime_error("the panel closed during the run");
      json rec = page_js(app, "return window.__tabProbe.pop() ?? {};");
      PageTimes p;
      p.handled = rec.value("handled", -1.0);
      p.laid = rec.value("laid", -1.0);
      p.frame = rec.value("frame", -1.0);
      p.painted = rec.value("painted", -1.0);
      out.add(sw, p);
    }
  return out;
}

Series run_floor(const Session& s, int rounds) {
  Scratch dir;
  Child c({VANTLE_TABS_FLOOR}, s.env(dir / "home"), dir / "out");
  int x = -1, y = -1;
  for (int i = 0; i < 2400 && x < 0; ++i) {
    std::ifstream in(dir / "out");
    std::string word;
    while (in >> word)
      if (word == "ready") in >> x >> y;
    if (x < 0) std::this_thread::sleep_for(25ms);
  }
  if (x < 0) throw std::runtime_error("the floor page never reported");
  std::this_thread::sleep_for(500ms);
  Screen scr(s);
  Rect r{x + 12, y + 58, 676, 160};
  // The page's timings of the newest click: the last "probe" line it printed.
  auto page_times = [&] {
    PageTimes p;
    std::ifstream in(dir / "out");
    std::string row, last;
    while (std::getline(in, row))
      if (row.rfind("probe ", 0) == 0) last = row.substr(6);
    json rec = json::parse(last.empty() ? "{}" : last, nullptr, false);
    if (!rec.is_object()) return p;
    p.handled = rec.value("handled", -1.0);
    p.laid = rec.value("laid", -1.0);
    p.frame = rec.value("frame", -1.0);
    p.painted = rec.value("painted", -1.0);
    return p;
  };
  Series out;
  for (int round = 0; round < rounds; ++round)
    for (int t = 0; t < 6; ++t) {
      auto sw = measure_switch(scr, r, x + 12 + 20 + 48 * ((t + 1) % 6), y + 12 + 17);
      out.add(sw, page_times());
    }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  try {
    Session s(true);
    std::printf("load average before: %s\n", load_average().c_str());
    std::fflush(stdout);
    std::string only = getenv("TABS_ONLY") ? getenv("TABS_ONLY") : "";
    Series floor = !only.empty() ? Series{} : run_floor(s, rounds);
    Series full = only == "reduced" ? Series{} : run_program(s, false, rounds);
    Series still = only == "full" ? Series{} : run_program(s, true, rounds);
    Series floor2 = !only.empty() ? Series{} : run_floor(s, rounds);
    for (auto [all, more] : {std::pair{&floor.first, &floor2.first},
                             {&floor.settled, &floor2.settled},
                             {&floor.handled, &floor2.handled},
                             {&floor.laid, &floor2.laid},
                             {&floor.frame, &floor2.frame},
                             {&floor.painted, &floor2.painted}})
      all->insert(all->end(), more->begin(), more->end());
    std::printf("load average after: %s\n", load_average().c_str());
    std::printf(
        "click on a tab → first frame showing the new tab / picture settled (%d rounds of 6 "
        "tabs)\n",
        rounds);
    std::printf("floor (bare WebKitGTK page swapping its list, before and after the program):\n");
    auto lines = [](const Series& v) {
      line("first frame", v.first);
      line("settled", v.settled);
      line("page: click handled", v.handled);
      line("page: laid out", v.laid);
      line("page: next frame begun", v.frame);
      line("page: next frame painted", v.painted);
    };
    lines(floor);
    for (auto [name, v] : {std::pair{"full motion", &full}, std::pair{"reduced motion", &still}}) {
      std::printf("Vantle, %s:\n", name);
      lines(*v);
    }
    double f = median(floor.first);
    if (f > 0)
      std::printf("ratio first frame / floor: full motion %.2f, reduced motion %.2f\n",
                  median(full.first) / f, median(still.first) / f);
    std::printf(
        "entrance share of the first frame (full − reduced): %.1f ms; of settling: %.1f ms\n",
        median(full.first) - median(still.first), median(full.settled) - median(still.settled));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tabs: %s\n", e.what());
    return 1;
  }
}
