/*
 * Sets up and tears down the engine for tests, fills sinograms, and rebuilds a slice in 64-bit
 * integers to check the engine's output bit for bit. The WideReference constructor quantises each
 * share's views once. Sum walks those views for one pixel, Row scales and adds the shares, and
 * CountMismatches compares each row by its bits.
 */
#include "tests/engine/engine_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engine/cbp.h"

Engine::Engine(int n_, int m_, int k) : n(n_), m(m_) {
  P = InitCBP(n, m, k);
  EXPECT_NE(nullptr, P) << "InitCBP(" << n << ", " << m << ")";
}

Engine::~Engine() {
  // TermCBP takes no handle, so it runs only when InitCBP succeeded.
  if (P != nullptr) TermCBP();
}

void FillRandom(float** P, int n, int m, std::mt19937& rng, float lo, float hi) {
  std::uniform_real_distribution<float> value(lo, hi);
  for (int v = 0; v < m; ++v)
    for (int j = 0; j < n; ++j) P[v][j] = value(rng);
}

namespace {

std::int64_t Round18(double x) { return static_cast<std::int64_t>(std::floor(std::ldexp(x, 18) + 0.5)); }

}  // namespace

WideReference::WideReference(const EngineState& s) : s_(s), D_(s.K, 0.0) {
  const int n = s.N;
  // An empty region (v1 > v2) has no pixels, so its offset is never used.
  const std::int64_t rc18 = s.v1 <= s.v2 ? Round18(s.r0 - 1.0) : 0;
  for (int k = 0; k < s.K; ++k) {
    double largest = 0.0;
    for (int v = k; v < s.M; v += s.K)
      for (int j = 0; j < n; ++j) {
        const double mag = std::fabs(static_cast<double>(s.Q[v][j]));
        if (std::isfinite(mag) && mag > largest) largest = mag;
      }
    // Sum is about 512 a, and a is q · 1024 / largest, so q is sum · largest · 2^-19.
    D_[k] = std::ldexp((largest * s.dt) / (static_cast<double>(s.L) * s.dr), -19);
    // A share with no finite nonzero value gets no views, so Sum returns 0 for it.
    if (largest == 0.0) continue;
    const double A = (1.0 / largest) * 1024.0;
    for (int v = k; v < s.M; v += s.K) {
      View view{k, std::vector<std::int64_t>(n + 3, 0), 0, 0, 0};
      for (int j = 0; j < n; ++j) {
        const double q = s.Q[v][j];
        view.a[j + 1] = std::isnan(q)   ? 0
                        : std::isinf(q) ? (q > 0 ? 1024 : -1024)
                                        : static_cast<std::int64_t>(std::floor(q * A + 0.5));
      }
      const double theta = static_cast<double>(v) * s.dt + s.t0;
      view.sin18 = Round18(std::sin(theta));
      view.cos18 = Round18(std::cos(theta));
      // The row base of RowBase18, kept in 64 bits.
      view.base = ((view.sin18 - view.cos18) * s.N1 + 1) / 2 - s.v1 * view.sin18 - rc18;
      views_.push_back(std::move(view));
    }
  }
}

std::int64_t WideReference::Sum(int k, int i, int c) const {
  if (i < s_.v1 || i > s_.v2 || c < s_.H0[i] || c > s_.H0[i] + s_.dH[i]) return 0;
  std::int64_t sum = 0;
  for (const View& view : views_) {
    if (view.k != k) continue;
    const std::int64_t y = view.base - (i - s_.v1) * view.sin18 + c * view.cos18;
    // For example, y = 3·2^18 + 1024 gives e = 2 and w = 2.
    const std::int64_t e = (y >> 18) - 1, w = (y >> 9) & 511;
    if (e < -1 || e > s_.N) {
      ADD_FAILURE() << "channel " << e << " outside the table at pixel " << i << "," << c;
      continue;
    }
    sum += 512 * view.a[e + 1] + w * (view.a[e + 2] - view.a[e + 1]);
  }
  return sum;
}

std::vector<float> WideReference::Row(int i) const {
  std::vector<float> out(s_.N, 0.0f);
  for (int k = 0; k < s_.K; ++k)
    for (int c = 0; c < s_.N; ++c) {
      // Each share is narrowed to float before it is added, and the shares are added in order k =
      // 0, 1, ….
      const float cell = static_cast<float>(static_cast<double>(Sum(k, i, c)) * D_[k]);
      out[c] = k == 0 ? cell : out[c] + cell;
    }
  return out;
}

long WideReference::CountMismatches(float* const* slice) const {
  long bad = 0;
  for (int i = 0; i < s_.N; ++i) {
    const std::vector<float> want = Row(i);
    for (int c = 0; c < s_.N; ++c) {
      // Bits are compared, so -0 against 0 is a mismatch. Only the first five mismatches are
      // reported.
      if (std::memcmp(&want[c], &slice[i][c], sizeof(float)) != 0) {
        if (bad < 5) ADD_FAILURE() << "cell (" << i << ", " << c << "): " << slice[i][c] << " want " << want[c];
        ++bad;
      }
    }
  }
  return bad;
}
