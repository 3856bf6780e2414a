// The row window of a slice range and the drift of each view.
#include "store/row_window.h"

#include <algorithm>
#include <cmath>

KeptRows WorkOutKeptRows(int layer1, int layer2, double Dz, int height) {
  KeptRows k;
  const double lowest_shift = std::floor(0.5 - std::fabs(Dz));
  k.kfirst = static_cast<int>(std::max(0.0, layer1 + lowest_shift));
  k.klast = std::min(layer2, height - 1);
  k.nkept = std::max(0, k.klast - k.kfirst + 1);
  return k;
}

int ViewShift(double Dz, int nviews, int j) {
  const double c = Dz >= 0 ? 0.5 : 0.5 + Dz;
  const double step = Dz / nviews;
  return static_cast<int>(std::floor(c - j * step));
}
