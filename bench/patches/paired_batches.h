#pragma once
// A patch against the bare work it wraps, in the same run: batches of the two alternate, so a
// change of clock speed or load meets both alike, and the fastest batch of each counts.

#include <chrono>

namespace paired_batches {

struct Pair {
  double patched_ns = 0;
  double bare_ns = 0;
};

// ns per call over one batch.
template <typename Call>
double Batch(Call call, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) call();
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / calls;
}

template <typename Patched, typename Bare>
Pair Compare(Patched patched, Bare bare, int rounds, int calls) {
  Pair best;
  for (int round = 0; round < rounds; ++round) {
    const double p = Batch(patched, calls);
    const double b = Batch(bare, calls);
    if (best.patched_ns == 0 || p < best.patched_ns) best.patched_ns = p;
    if (best.bare_ns == 0 || b < best.bare_ns) best.bare_ns = b;
  }
  return best;
}

}  // namespace paired_batches
