// Fills the projection store from the projection input, one view at a time.
#include "driver/projection_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "input/rhp.h"

namespace {
// a * b for sizes, refusing a product that does not fit.
std::size_t Times(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw std::bad_alloc();
  return a * b;
}
}  // namespace

KeptRows WorkOutKeptRows(int layer1, int layer2, double Dz, int height) {
  KeptRows k;
  const double lowest_shift = std::floor(0.5 - std::fabs(Dz));
  k.kfirst = static_cast<int>(std::max(0.0, layer1 + lowest_shift));
  k.klast = std::min(layer2, height - 1);
  k.nkept = std::max(0, k.klast - k.kfirst + 1);
  return k;
}

DriverBuffers::DriverBuffers(const KeptRows& kept, int nviews, int width) {
  const std::size_t nkept = static_cast<std::size_t>(kept.nkept);
  const std::size_t m = static_cast<std::size_t>(nviews);
  const std::size_t n = static_cast<std::size_t>(width);
  const std::size_t nrowviews = Times(nkept, m);
  const std::size_t nfloats = Times(nrowviews, n);
  Times(nfloats, sizeof(float));
  const std::size_t slice_floats = Times(n, n);
  Times(slice_floats, sizeof(float));

  proj = std::make_unique_for_overwrite<float**[]>(nkept);
  proj_views = std::make_unique_for_overwrite<float*[]>(nrowviews);
  proj_data = std::make_unique_for_overwrite<float[]>(nfloats);
  slice_rows = std::make_unique_for_overwrite<float*[]>(n);
  slice_data = std::make_unique_for_overwrite<float[]>(slice_floats);

  for (std::size_t r = 0; r < nkept; ++r) proj[r] = proj_views.get() + r * m;
  for (std::size_t e = 0; e < nrowviews; ++e) proj_views[e] = proj_data.get() + e * n;
  for (std::size_t k = 0; k < n; ++k) slice_rows[k] = slice_data.get() + k * n;
}

void FillProjectionStore(HiPicScan* scan, const KeptRows& kept, DriverBuffers* buffers) {
  const int width = scan->width;
  for (int j = 0; j < scan->nviews; ++j) {
    ReadHiPic(scan, j);
    for (int r = kept.kfirst; r <= kept.klast; ++r) {
      const float* in = scan->trans[r];
      float* out = buffers->proj[r - kept.kfirst][j];
      for (int k = 0; k < width; ++k) out[k] = MinusLog(in[k]);
    }
  }
}
