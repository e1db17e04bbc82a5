#pragma once
// Timing shared by the benchmarks: medians of several runs with min and max,
// printed beside the floor measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vantle::bench {

struct Stats {
  double median, min, max;
};

// `prepare` runs before each run, outside the timing.
inline Stats measure(int runs, const std::function<void()>& prepare,
                     const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    auto t0 = std::chrono::steady_clock::now();
    body();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

inline void print_beside_floor(const std::string& what, Stats s, Stats floor) {
  std::printf(
      "%-46s median %8.3f ms (min %8.3f, max %8.3f) | floor median %8.3f ms (min %8.3f, max "
      "%8.3f) | ratio %5.2f\n",
      what.c_str(), s.median, s.min, s.max, floor.median, floor.min, floor.max,
      s.median / floor.median);
}

}  // namespace vantle::bench
