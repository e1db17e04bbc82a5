// Time from page load to the first frame that shows the pill, in the real
// WebKitGTK shell under Xvfb, read from the page's own performance timeline.
// The floor is the arrival of the page document itself (responseEnd).
// usage: bench_page_paint [runs] [program]
#include <cstdio>
#include <string>

#include "e2e/harness.h"
#include "stats.h"

using namespace vantle::e2e;

// Each run starts a new App within one shared Session, polls the page until its "pill-frame" entry
// exists, and takes the other times from that same reply. A run that throws or never shows the
// entry ends the program with 1 before the table is printed.
int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so pill holds at least one value
  // below.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
#ifdef VANTLE_PROGRAM
  std::string program = argc > 2 ? argv[2] : VANTLE_PROGRAM;
#else
  std::string program = argc > 2 ? argv[2] : VANTLE_SHELL_HOST;
#endif
  std::printf("program: %s, %d runs\n", program.c_str(), runs);
  Session session;
  std::vector<double> doc, script, pill, paint, own;
  for (int i = 0; i < runs; ++i) {
    App app(session, program);
    app.start();
    json t;
    // 400 tries with 25 ms pauses give the page at least 10 s.
    for (int tries = 0; tries < 400; ++tries) {
      json r;
      try {
        r = app.raw(json{{"js", R"(
        const m = performance.getEntriesByName("pill-frame")[0];
        if (!m) return null;
        const nav = performance.getEntriesByType("navigation")[0] || {};
        const fp = performance.getEntriesByType("paint").map((p) => [p.name, p.startTime]);
        return { pill: m.startTime, doc: nav.responseEnd ?? null, script: nav.domContentLoadedEventEnd ?? null,
                 paint: Object.fromEntries(fp) };)"}});
      } catch (const std::exception& e) {
        std::fprintf(stderr, "run %d: %s\n%s\n", i, e.what(), app.stderr_text().c_str());
        return 1;
      }
      // A null result means the entry is not there yet, so the loop asks again.
      if (r.contains("ok") && !r["ok"].is_null()) {
        t = r["ok"];
        break;
      }
      std::this_thread::sleep_for(25ms);
    }
    if (t.is_null()) {
      std::fprintf(stderr, "run %d: the page never drew the pill\n%s\n", i,
                   app.stderr_text().c_str());
      return 1;
    }
    double p = t["pill"].get<double>();
    pill.push_back(p);
    if (t["doc"].is_number()) {
      doc.push_back(t["doc"].get<double>());
      // Subtracted within one run, so its median can differ from the difference of the medians:
      // pill 50, 40, 100 and doc 10, 20, 90 give 20, not 30.
      own.push_back(p - t["doc"].get<double>());
    }
    if (t["script"].is_number()) script.push_back(t["script"].get<double>());
    if (t["paint"].contains("first-contentful-paint"))
      paint.push_back(t["paint"]["first-contentful-paint"].get<double>());
  }
  auto show = [](const char* what, const std::vector<double>& v) {
    // spread() returns zeros for an empty list, which would print as a real 0.0 ms.
    if (v.empty()) {
      std::printf("%-44s n/a\n", what);
      return;
    }
    auto s = spread(v);
    std::printf("%-44s %7.1f ms  [%.1f – %.1f]\n", what, s.median, s.min, s.max);
  };
  show("document received (floor, responseEnd)", doc);
  show("DOMContentLoaded end", script);
  show("first frame with the pill (pill-frame)", pill);
  show("first contentful paint", paint);
  show("page's own share (pill-frame − responseEnd)", own);
  // The 0.1 ms minimum keeps a zero median from dividing.
  if (!doc.empty())
    std::printf("ratio pill / floor: %.1f\n",
                spread(pill).median / std::max(0.1, spread(doc).median));
  return 0;
}
