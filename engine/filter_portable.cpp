// Portable lane filtering: kPortableFilterLanes views side by side in the
// compiler's vector extensions (a pair of 64-bit floats, one 128-bit register on
// SSE2 and NEON; wider vectors measured slower, split by the compiler), each lane performing the scalar sequence of filter.cpp and
// fft.cpp with the same operands; the build keeps a*b+c unfused, so no lane
// rounds differently from the scalar code.
#include <algorithm>
#include <cstring>

#include "engine/filter.h"
#include "engine/lane_layout.h"

namespace {

#define QUELMO_LANE_TARGET
struct Lanes {
  using V = double __attribute__((vector_size(8 * kPortableFilterLanes)));
  static constexpr int kViews = kPortableFilterLanes;
  static V Load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void Store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
  static V Set1(double d) {  // not V{} + d, which turns -0.0 into +0.0
    V v = {};
    for (int i = 0; i < kViews; ++i) v[i] = d;
    return v;
  }
  static V Add(V a, V b) { return a + b; }
  static V Sub(V a, V b) { return a - b; }
  static V Mul(V a, V b) { return a * b; }
};
#include "engine/filter_lanes.inc"
#undef QUELMO_LANE_TARGET

}  // namespace

void FilterViewsPortable(int n, int l, const Complex* E, const Complex* G, const float* const* p,
                         float* const* q, int count, double* x) {
  FilterSideBySide(n, l, E, G, p, q, count, x);
}
