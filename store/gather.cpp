// The one gather of a slice's sinogram, used by the projection store and the slab source.
#include "store/gather.h"

#include <cstddef>
#include <cstring>

void Gather(const float* block, const KeptRows& kept, double Dz, int nviews, int width, int i, float* const* P) {
  const std::size_t n = static_cast<std::size_t>(width);
  for (int j = 0; j < nviews; ++j) {
    const long long row = static_cast<long long>(i) + ViewShift(Dz, nviews, j);
    if (row >= kept.kfirst && row <= kept.klast)
      std::memcpy(P[j], block + (static_cast<std::size_t>(row - kept.kfirst) * static_cast<std::size_t>(nviews) + j) * n,
                  n * sizeof(float));
    else
      std::memset(P[j], 0, n * sizeof(float));
  }
}
