// Sizes of the embedded page files and the time to serve each one
// (Brotli decode), beside a plain copy of the same bytes as the floor.
#include <chrono>
#include <cstdio>
#include <string>

#include "stats.h"
#include "webui/webui.h"

using Clock = std::chrono::steady_clock;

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
  return 0;
}
