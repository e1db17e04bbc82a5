#pragma once
// Timing shared by the benchmarks: medians of several runs with min and max,
// printed beside the floor measured in the same run.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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

// CLOCK_MONOTONIC in milliseconds.
inline double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The machine's load (1, 5 and 15 minutes), printed beside the figures.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace vantle::bench
