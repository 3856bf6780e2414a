// Geometry and fixed-point steps of the back projection (see geometry.h and the
// derivation in backproject_row.h).
#include "engine/geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Cells per rebased piece of a chord: a piece starts with a coordinate below
// 2^18 and moves at most 2^18 per cell, so it stays below 4097 * 2^18 < 2^31.
constexpr int kChordPiece = 4096;

}  // namespace

// 2^ceil(ln n / ln 2), formed in integers: the smallest power of two not below n.
// The logarithm's rule gives the same value for every n up to 2^24 with a correctly
// rounding log (tools/fidelity checks it), but any log that errs upward at a
// power of two would double the transform.
int TransformHalf(int n) {
  int lh = 1;
  while (lh < n) lh *= 2;
  return lh;
}

Region ComputeRegion(int n, double r0, std::int32_t* H0, std::int32_t* dH) {
  const double f = (n - 1) * 0.5;
  const double R = f - std::fabs(r0 + f);
  // A centre off the detector row (R < 0, or not a number) gives no rows; said
  // here so that ceil(f - R) is never converted to int out of range.
  if (!(R >= 0.0)) return Region{0, -1};
  Region region{static_cast<int>(std::ceil(f - R)), static_cast<int>(f + R)};
  // The two ends are rounded separately, and either may land on a whole row
  // just outside the disc: for 16 channels and a centre one ulp from the half
  // channel 6.5 or 7.5, R = 7.5 - 2^-50, so f - R = 2^-50 gives v1 = 1 while
  // f + R = 15 - 2^-50 rounds to 15. That row lies farther than R from the centre:
  // R R - t t < 0 there, its square root is not a number, and the chord's first
  // column, ceil of it, converted to int, is undefined (a column far off the
  // image). Only rows within R of the centre are kept (f - i is exact); for
  // |t| <= R the rounded R R is never below t t, so every region without such a
  // row stays as it was.
  while (region.v1 <= region.v2 && f - region.v1 > R) ++region.v1;
  while (region.v1 <= region.v2 && region.v2 - f > R) --region.v2;
  double t = f - region.v1;
  for (int i = region.v1; i <= region.v2; ++i, t -= 1.0) {
    const double w = std::sqrt(R * R - t * t);
    H0[i] = static_cast<std::int32_t>(std::ceil(f - w));
    dH[i] = static_cast<std::int32_t>(f + w) - H0[i];
  }
  return region;
}

std::int32_t Fixed18(double x) {
  if (x != x) return 0;  // sin and cos of an infinite angle
  return static_cast<std::int32_t>(std::floor(std::ldexp(x, 18) + 0.5));
}

std::int64_t RowBase18(std::int32_t sin18, std::int32_t cos18, int n1, int v1, std::int64_t rc18) {
  // In 32 bits (sin18 - cos18) n1 alone overflows from about 5800 channels; 64 bits
  // give the same value wherever 32 bits did not overflow, division included.
  return ((static_cast<std::int64_t>(sin18) - cos18) * n1 + 1) / 2 -
         static_cast<std::int64_t>(v1) * sin18 - rc18;
}

std::int32_t Quantise(float q, double A) {
  const double a = std::floor(static_cast<double>(q) * A + 0.5);
  if (a >= -1024.0 && a <= 1024.0) return static_cast<std::int32_t>(a);
  // Only values left out of the largest magnitude get here: an infinity goes to
  // the end of the range with its sign, not-a-number to 0.
  if (a > 0.0) return 1024;
  if (a < 0.0) return -1024;
  return 0;
}

void BackprojectChord(float* cells, int count, std::int64_t y, std::int32_t step,
                      const Entry* table, BackprojectRowFn row) {
  while (count > 0) {
    const int piece = std::min(count, kChordPiece);
    row(cells, piece, static_cast<std::int32_t>(y & ((1 << 18) - 1)), step, table + (y >> 18));
    cells += piece;
    count -= piece;
    y += static_cast<std::int64_t>(piece) * step;
  }
}
