// The scalar filtering of one view: the row padded, transformed, multiplied by the
// transformed kernel and transformed back.
#include "engine/filter.h"

void FilterView(int n, int l, const Complex* E, const Complex* G, const float* p, float* q,
                Complex* z) {
  const int lh = l / 2;
  for (int i = 0; i < lh; ++i) z[i] = Complex{0.0, 0.0};
  for (int j = 0; j < n; ++j) z[lh + j] = Complex{static_cast<double>(p[j]), 0.0};
  for (int i = lh + n; i < l; ++i) z[i] = Complex{0.0, 0.0};
  FFT(l, E, z);
  for (int i = 0; i < l; ++i) {
    const Complex a = z[i];
    const Complex g = G[i];
    z[i] = Complex{a.re * g.re - a.im * g.im, a.im * g.re + a.re * g.im};
  }
  InverseFFT(l, E, z);
  for (int j = 0; j < n; ++j) q[j] = static_cast<float>(z[j].re);
}
