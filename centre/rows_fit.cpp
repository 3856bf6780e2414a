// The rows form's slices and line.
#include "centre/rows_fit.h"

#include <algorithm>

int RowsSlices(int first, int last, int* out) {
  const long long span = static_cast<long long>(last) - first;
  // The span is taken in long long so that last - first cannot overflow. For example, first = 10
  // and last = 12 give count = 3.
  const int count = static_cast<int>(std::min<long long>(kRowsSlices, span + 1));
  // For first = 0 and last = 100 this gives rows 0, 25, 50, 75 and 100.
  for (int k = 0; k < count; ++k) out[k] = static_cast<int>(first + k * span / (count - 1));
  return count;
}

void FitLine(std::span<const int> z, std::span<const double> c, double* slope, double* c0) {
  const std::size_t k = z.size();
  double zm = 0, cm = 0;
  for (std::size_t i = 0; i < k; ++i) {
    zm += z[i];
    cm += c[i];
  }
  zm /= static_cast<double>(k);
  cm /= static_cast<double>(k);
  double zz = 0, zc = 0;
  for (std::size_t i = 0; i < k; ++i) {
    zz += (z[i] - zm) * (z[i] - zm);
    zc += (z[i] - zm) * (c[i] - cm);
  }
  *slope = zc / zz;
  *c0 = cm - *slope * zm;
}

void FitSureRows(std::span<const int> z, std::span<const double> c, std::span<const bool> sure, int n,
                 double* slope, double* c0) {
  int zs[kRowsSlices];
  double cs[kRowsSlices];
  std::size_t count = 0;
  // Only the first kRowsSlices sure entries are kept, in their order.
  for (std::size_t i = 0; i < z.size() && count < kRowsSlices; ++i) {
    if (!sure[i]) continue;
    zs[count] = z[i];
    cs[count++] = c[i];
  }
  *slope = 0;
  // With fewer than two sure rows the slope stays 0. c0 is the one sure centre if there is one,
  // else the middle of the row: 1023.5 for n = 2048.
  if (count >= 2) {
    FitLine(std::span<const int>(zs, count), std::span<const double>(cs, count), slope, c0);
  } else {
    *c0 = count == 1 ? cs[0] : (n - 1) * 0.5;
  }
}
