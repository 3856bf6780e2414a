// The normalisation kernel. Written without branches so that runs of pixels
// vectorise: the quotient is formed for every pixel and kept only where both
// differences are positive (this file is built with -fno-trapping-math, which lets
// the compiler form it without a branch; no flag is ever read, so values are
// unaffected). The arithmetic per lane is the scalar arithmetic (no contraction
// into FMA anywhere in the build), so every instruction-set clone gives the same bits.
#include "input/normalise_row.h"

namespace {

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void NormaliseOneDark(float* values, std::size_t count, const float* dark, const float* a, const float* b,
                      double w) {
  for (std::size_t c = 0; c < count; ++c) values[c] = NormalisePixel(values[c], dark[c], a[c], b[c], w);
}

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void NormaliseBlendedDark(float* values, std::size_t count, const float* da, const float* db, double u,
                          const float* a, const float* b, double w) {
  for (std::size_t c = 0; c < count; ++c) {
    const double D = da[c] * (1.0 - u) + static_cast<double>(db[c]) * u;
    values[c] = NormalisePixel(values[c], D, a[c], b[c], w);
  }
}

}  // namespace

void NormaliseRow(float* values, std::size_t count, const ReferenceBlend& dark, const ReferenceBlend& flat,
                  std::size_t offset) {
  if (dark.a == dark.b && dark.w == 0.0)
    NormaliseOneDark(values, count, dark.a + offset, flat.a + offset, flat.b + offset, flat.w);
  else
    NormaliseBlendedDark(values, count, dark.a + offset, dark.b + offset, dark.w, flat.a + offset, flat.b + offset,
                         flat.w);
}
