// Sizes of the embedded page files and the time to serve each one
// (Brotli decode), beside a plain copy of the same bytes as the floor; then
// what the pill needs before it draws (the page, the style sheet, the entry
// script and the chunks it imports statically) against 50 KB Brotli, and
// everything against 100 KB Brotli (1 KB = 1000 bytes).
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "stats.h"
#include "webui/webui.h"

using Clock = std::chrono::steady_clock;

namespace {

// The scripts a script imports statically: `import"./x.js"` and
// `from"./x.js"`; a dynamic `import("./x.js")` is fetched later.
std::vector<std::string> static_imports(const std::string& js) {
  std::vector<std::string> out;
  for (std::size_t at = js.find("\"./"); at != std::string::npos; at = js.find("\"./", at + 1)) {
    auto end = js.find('"', at + 1);
    if (end == std::string::npos) break;
    std::string name = js.substr(at + 3, end - at - 3);
    if (!name.ends_with(".js")) continue;
    std::string before = js.substr(at >= 6 ? at - 6 : 0, at >= 6 ? 6 : at);
    if (before.ends_with("from") || before.ends_with("import")) out.push_back("/assets/" + name);
  }
  return out;
}

// The page's own references: src="…" and href="…".
std::vector<std::string> page_refs(const std::string& html) {
  std::vector<std::string> out;
  for (const char* attr : {"src=\"", "href=\""})
    for (std::size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at + 1)) {
      auto from = at + std::string(attr).size();
      auto end = html.find('"', from);
      if (end != std::string::npos) out.push_back(html.substr(from, end - from));
    }
  return out;
}

}  // namespace

int main() {
  namespace w = vantle::webui;
  constexpr int kRuns = 41;
  std::printf("%s page\n", w::is_placeholder_page() ? "stand-in" : "real");
  std::printf("%-32s %10s %10s %6s %12s %12s %7s\n", "asset", "bytes", "brotli", "ratio",
              "decode µs", "copy µs", "x floor");
  std::size_t total_raw = 0, total_packed = 0;
  for (const auto& a : w::assets()) {
    auto sizes = w::asset_sizes(a.path);
    auto first = w::load_asset(a.path);
    if (!sizes || !first) {
      std::fprintf(stderr, "%.*s: %s\n", int(a.path.size()), a.path.data(),
                   first ? sizes.error().c_str() : first.error().c_str());
      return 1;
    }
    std::vector<double> decode, copy;
    for (int i = 0; i < kRuns; ++i) {
      auto t0 = Clock::now();
      auto r = w::load_asset(a.path);
      auto t1 = Clock::now();
      std::string c(first->body);
      auto t2 = Clock::now();
      if (!r || r->body.size() != c.size()) return 1;
      decode.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      copy.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    auto d = spread(decode), f = spread(copy);
    std::printf("%-32.*s %10zu %10zu %5.1f%% %6.0f [%0.f-%0.f] %5.1f [%0.1f-%0.1f] %6.1f\n",
                int(a.path.size()), a.path.data(), sizes->uncompressed, sizes->compressed,
                100.0 * double(sizes->compressed) / double(sizes->uncompressed), d.median, d.min,
                d.max, f.median, f.min, f.max, f.median > 0 ? d.median / f.median : 0.0);
    total_raw += sizes->uncompressed;
    total_packed += sizes->compressed;
  }
  std::printf("%-32s %10zu %10zu %5.1f%%\n", "total", total_raw, total_packed,
              100.0 * double(total_packed) / double(total_raw));

  // What loads before the pill draws: follow the page's references and the
  // static imports from there.
  std::set<std::string> first;
  std::vector<std::string> todo{"/index.html"};
  while (!todo.empty()) {
    std::string path = todo.back();
    todo.pop_back();
    if (!first.insert(path).second) continue;
    auto body = w::load_asset(path);
    if (!body) {
      std::fprintf(stderr, "%s is referenced but not embedded: %s\n", path.c_str(),
                   body.error().c_str());
      return 1;
    }
    auto next = path.ends_with(".html") ? page_refs(body->body)
                : path.ends_with(".js") ? static_imports(body->body)
                                        : std::vector<std::string>{};
    todo.insert(todo.end(), next.begin(), next.end());
  }
  std::size_t first_js = 0, first_all = 0;
  for (const auto& path : first) {
    auto sizes = w::asset_sizes(path);
    if (!sizes) continue;
    first_all += sizes->compressed;
    if (path.ends_with(".js")) first_js += sizes->compressed;
  }
  const double kb = 1000.0;
  std::printf(
      "\nbefore the pill draws: %zu files; scripts %.1f KB Brotli (target <= 50), "
      "with the page and the style sheet %.1f KB\n",
      first.size(), double(first_js) / kb, double(first_all) / kb);
  std::printf("everything: %zu files, %.1f KB Brotli (target <= 100): room %+.1f KB\n",
              w::assets().size(), double(total_packed) / kb, 100.0 - double(total_packed) / kb);
  std::printf("loaded later (panel, tabs, screens, texts): %.1f KB Brotli\n",
              double(total_packed - first_all) / kb);
  return 0;
}
