// Pixel repair: the marks of unusable counts and the fill of a row from its usable
// pixels (see pixel_repair.h).
#include "store/pixel_repair.h"

#include <cfloat>

namespace {

bool Unusable(float count, double saturated) { return !(count > 0) || count >= saturated; }

bool Usable(float v, const unsigned char* usable, std::size_t c) {
  return (usable == nullptr || usable[c] != 0) && v > 0 && v <= FLT_MAX;
}

}  // namespace

void MarkUsableCounts(const float* view, const float* a, const float* b, double w, std::size_t n,
                      double saturated, unsigned char* usable) {
  const bool use_a = w != 1.0, use_b = w != 0.0;
  for (std::size_t c = 0; c < n; ++c)
    usable[c] = Unusable(view[c], saturated) || (use_a && Unusable(a[c], saturated)) ||
                        (use_b && Unusable(b[c], saturated))
                    ? 0
                    : 1;
}

// Walks the row once: left is the last usable pixel seen; at each usable pixel the
// gap since left is filled along the line between the two.
void RepairRow(float* trans, const unsigned char* usable, std::size_t n) {
  std::size_t gap = 0;  // first pixel of the current unusable run
  bool seen = false;    // a usable pixel lies left of the run
  for (std::size_t c = 0; c < n; ++c) {
    if (!Usable(trans[c], usable, c)) continue;
    if (gap < c) {
      if (!seen) {
        for (std::size_t k = gap; k < c; ++k) trans[k] = trans[c];
      } else {
        const std::size_t left = gap - 1;
        const double a = trans[left], b = trans[c], span = static_cast<double>(c - left);
        for (std::size_t k = gap; k < c; ++k)
          trans[k] = static_cast<float>(a + (b - a) * (static_cast<double>(k - left) / span));
      }
    }
    seen = true;
    gap = c + 1;
  }
  if (seen)
    for (std::size_t k = gap; k < n; ++k) trans[k] = trans[gap - 1];
}
