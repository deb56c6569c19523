#pragma once
// What the benchmark programs share: the best wall time of repeated runs and
// removing a scratch tree.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace vyx::bench {

using Clock = std::chrono::steady_clock;

// Seconds of the fastest of `runs` calls of `f`.
template <class F>
double BestSeconds(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

inline int RemoveTree(const std::string& path) { return std::system(("rm -rf '" + path + "'").c_str()); }

}  // namespace vyx::bench
