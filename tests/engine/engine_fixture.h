// Helpers for engine tests: an engine sized for one test, sinogram generators,
// and an independent 64-bit integer reconstruction from the filtered rows.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/cbp_internal.h"

// InitCBP with CBP_THREADS = k on construction, TermCBP on destruction.
class Engine {
 public:
  Engine(int n, int m, int k);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  bool ok() const { return P != nullptr; }
  float** P = nullptr;
  int n, m;
};

// Fills P[v][j] with independent uniform values in [lo, hi).
void FillRandom(float** P, int n, int m, std::mt19937& rng, float lo = 0.0f, float hi = 1.0f);

// The slice the fixed-point rule gives for the filtered rows Q of the last CBP,
// computed per pixel directly from the projected coordinate in 64 bits (no
// running sums, no rebasing, no 32-bit accumulators): each worker's integer sum,
// scaled to float, the K images added in worker order. Built once per slice
// (quantised tables and angles of every view), then asked one row at a time.
class WideReference {
 public:
  explicit WideReference(const EngineState& s);
  std::vector<float> Row(int i) const;
  // Exact sum of worker k's contributions to cell (i, c).
  std::int64_t Sum(int k, int i, int c) const;
  // Number of cells of the slice that differ in any bit from Row.
  long CountMismatches(float* const* slice) const;

 private:
  struct View {
    int k;
    std::vector<std::int64_t> a;  // a[e + 1] for e = -1 .. N + 1, zero beyond the row
    std::int64_t sin18, cos18, base;
  };
  EngineState s_;
  std::vector<View> views_;
  std::vector<double> D_;  // per worker
};
